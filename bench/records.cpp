/*
 * Builds the synthetic message records the benchmarks run on, and carries them to and from JSON
 * and into table rows. The records are computed from their index alone, with no clock or random
 * source, so every run and every format works on identical data. Encoding one record is the
 * building block of the full page text, and decoding reads the same member names back. A field
 * added to the record therefore has to be added on both sides, or it is silently dropped on the
 * way back.
 */
#include "records.hpp"

#include <array>
#include <string_view>

#include "decode.hpp"
#include "output/output.hpp"

namespace bench {

namespace {

// Strings strangers write: multi-line, accented, CJK, emoji, a CR LF, a trailing line break.
constexpr std::array<std::string_view, 6> kTexts{
    "Hi! Is the blue jacket still available in size M? 🙂",
    "Bonjour, ma commande n° 4821 n’est pas arrivée.\nPouvez-vous vérifier ?",
    "Thanks — got it.\nSee you Tuesday at 10:30.\n",
    "注文番号 7734 の配送状況を教えてください。\nよろしく",
    "Can you send the invoice again?\r\nThe PDF didn't open on my phone.",
    "ok",
};
constexpr std::array<std::string_view, 4> kTypes{"image", "video", "audio", "file"};
// Parallel to kTypes: one index picks both the type and its extension, so the two arrays must keep
// the same length and order.
constexpr std::array<std::string_view, 4> kExtensions{"jpg", "mp4", "m4a", "pdf"};
constexpr std::array<std::string_view, 3> kDirections{"inbound", "outbound", "echo"};

// A ULID-like id: the prefix and 26 characters of Crockford's base32, different for each n.
std::string idOf(std::string_view prefix, std::uint64_t n) {
  constexpr std::string_view digits = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // The multiplication wraps modulo 2^64, and its odd factor gives each n its own starting x. The
  // added constant matters for n = 0: from x = 0 the xor and multiply below would stay at 0 and
  // yield 26 zeros.
  std::uint64_t x = n * 0x9E3779B97F4A7C15ull + 0x5DEECE66Dull;
  std::string id(prefix);
  for (int i = 0; i < 26; ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    // The shift leaves the top five bits, 0 to 31, one index for each of the 32 digits.
    id += digits[(x >> 59) & 31];
  }
  return id;
}

}  // namespace

void encode(larkspan::Encoder& e, const Message& m) {
  e.beginObject();
  e.key("id");
  e.string(m.id);
  e.key("conversation_id");
  e.string(m.conversationId);
  e.key("direction");
  e.string(m.direction);
  e.key("text");
  e.string(m.text);
  e.key("created_at");
  e.time(m.createdAt);
  e.key("attachments");
  // The key is written even when no list is set, with null as its value, so each record has the
  // same six members.
  if (!m.attachments) {
    e.null();
  } else {
    e.beginArray();
    for (const auto& a : *m.attachments) {
      e.beginObject();
      e.key("type");
      e.string(a.type);
      e.key("url");
      e.string(a.url);
      e.key("size_bytes");
      e.integer(a.sizeBytes);
      e.endObject();
    }
    e.endArray();
  }
  e.endObject();
}

namespace {

larkspan::Err decodeAttachment(larkspan::od::value& v, Attachment& a) {
  namespace decode = larkspan::decode;
  return decode::members(v, [&a](std::string_view key, larkspan::od::value& m) -> larkspan::Err {
    if (key == "type") return decode::string(m, a.type);
    if (key == "url") return decode::string(m, a.url);
    if (key == "size_bytes") return decode::integer(m, a.sizeBytes);
    // An unknown key is no error, so extra members do not fail the decoding.
    return nullptr;
  });
}

}  // namespace

larkspan::Err decode(larkspan::JsonValue& v, Message& m) {
  namespace decode = larkspan::decode;
  // Members are matched by name as they come, so their order is free; one that is absent leaves
  // its field as the caller passed it.
  return decode::members(v.v, [&m](std::string_view key, larkspan::od::value& f) -> larkspan::Err {
    if (key == "id") return decode::string(f, m.id);
    if (key == "conversation_id") return decode::string(f, m.conversationId);
    if (key == "direction") return decode::string(f, m.direction);
    if (key == "text") return decode::string(f, m.text);
    if (key == "created_at") return decode::time(f, m.createdAt);
    if (key == "attachments") return decode::list(f, m.attachments, decodeAttachment);
    return nullptr;
  });
}

const std::vector<std::string>& messageHeaders() {
  static const std::vector<std::string> headers{"ID", "CONVERSATION", "DIRECTION", "TEXT",
                                                "CREATED_AT"};
  return headers;
}

// The cells must stay in the order of messageHeaders.
std::vector<std::string> messageRow(const Message& m) {
  return {m.id, m.conversationId, m.direction, larkspan::cli::truncate(m.text, 40),
          larkspan::cli::fmtTime(m.createdAt)};
}

std::vector<Message> makeMessages(std::size_t n) {
  std::vector<Message> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Message m;
    m.id = idOf("msg_", i);
    // Seven messages in a row share a conversation: i = 0 to 6 give 1,000,000 and i = 7 gives
    // 1,000,001.
    m.conversationId = idOf("conv_", 1'000'000 + i / 7);
    m.direction = std::string(kDirections[i % kDirections.size()]);
    m.text = std::string(kTexts[i % kTexts.size()]);
    m.createdAt.sec = 1'715'678'467 + static_cast<std::int64_t>(i) * 37;
    // Every fourth time has whole seconds, the others a millisecond fraction: i = 5 gives 35 ms,
    // or 35,000,000 ns.
    m.createdAt.nsec = i % 4 == 0 ? 0 : static_cast<std::int32_t>(i * 7 % 1000) * 1'000'000;
    m.createdAt.offset = static_cast<std::int32_t>(i % 3) * 3600 - 3600;
    // Most messages carry one attachment, some two or three.
    std::vector<Attachment> attachments(i % 6 == 0 ? 3 : i % 3 == 0 ? 2 : 1);
    for (std::size_t k = 0; k < attachments.size(); ++k) {
      Attachment& a = attachments[k];
      std::size_t kind = (i + k) % kTypes.size();
      a.type = std::string(kTypes[kind]);
      // With at most three attachments, i * 3 + k is a different number for each attachment of the
      // whole list.
      a.url = "https://cdn.larkspan.dev/" + idOf("", i * 3 + k).substr(0, 16) + "." +
              std::string(kExtensions[kind]);
      a.sizeBytes = static_cast<std::int64_t>(10'000 + (i * 7919 + k * 104'729) % 5'000'000);
    }
    m.attachments = std::move(attachments);
    out.push_back(std::move(m));
  }
  return out;
}

std::string pageJson(const std::vector<Message>& messages) {
  auto text = larkspan::toJson([&](larkspan::Encoder& e) {
    e.beginObject();
    e.key("ok");
    e.boolean(true);
    e.key("data");
    e.beginObject();
    e.key("messages");
    e.beginArray();
    for (const auto& m : messages) encode(e, m);
    e.endArray();
    e.key("next_cursor");
    e.string("cur_" + idOf("", messages.size()));
    e.endObject();
    e.endObject();
  });
  // A failed encoding becomes an empty string, which a caller sees only when parsing it.
  return text ? std::move(*text) : std::string();
}

}  // namespace bench
