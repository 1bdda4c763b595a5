// The message feed: every stored message of the workspace, both directions, newest first.
#pragma once

#include <string>
#include <vector>

#include "larkspan/call_options.hpp"
#include "larkspan/pagination.hpp"
#include "larkspan/types.hpp"

namespace larkspan {

struct ListMessagesParams {
  std::string Tenant;  // empty: the client's default tenant
  int Limit = 0;       // page size; not sent when 0 or less
  std::string Cursor;
  std::string ConversationID;  // restrict to one thread
  MessageDirection Direction;  // restrict to one direction
  bool IncludeTest = false;    // include rows written by test-scope keys
};

class MessagesService {
 public:
  explicit MessagesService(const Client* c) : c_(c) {}

  Result<Page<Message>> List(const Context& ctx, const ListMessagesParams& params) const;
  ItemSeq<Message> All(const Context& ctx, const ListMessagesParams& params,
                       const std::vector<IterOption>& opts = {}) const;
  // One message by Meta's id; test-scope rows only with IncludeTest().
  Result<Message> Get(const Context& ctx, const std::string& id,
                      const std::vector<CallOption>& opts = {}) const;

 private:
  const Client* c_;
};

}  // namespace larkspan
