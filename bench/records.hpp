// A message-like record for the benchmarks, shaped like the gateway's messages (a few strings,
// a multi-line text with non-ASCII, an RFC 3339 time, 1 to 3 attachments), with the encode,
// decode and table row a real record would have. The library's larkspan::Message came later and
// decodes through helpers internal to the library; the numbers here are for this stand-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "larkspan/errors.hpp"
#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"

namespace larkspan {
class JsonValue;
}

namespace bench {

struct Attachment {
  std::string type;
  std::string url;
  std::int64_t sizeBytes = 0;
};

struct Message {
  std::string id;
  std::string conversationId;
  std::string direction;
  std::string text;
  larkspan::Time createdAt;
  std::optional<std::vector<Attachment>> attachments;
};

void encode(larkspan::Encoder& e, const Message& m);
larkspan::Err decode(larkspan::JsonValue& v, Message& m);

// The cells of a messages table: ID, CONVERSATION, DIRECTION, TEXT, CREATED_AT.
const std::vector<std::string>& messageHeaders();
std::vector<std::string> messageRow(const Message& m);

// n records that differ from each other the way real ones do (lengths, attachment counts,
// offsets), the same on every run.
std::vector<Message> makeMessages(std::size_t n);

// One page of the gateway's list answer: {"ok":true,"data":{"messages":[...],
// "next_cursor":"..."}}, compact as the gateway sends it.
std::string pageJson(const std::vector<Message>& messages);

// A page decoded as the client's pipeline decodes an answer.
struct Page {
  std::vector<Message> messages;
  std::string nextCursor;
};

}  // namespace bench
