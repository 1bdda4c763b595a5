// The writer of every answer's `data`: compact JSON in one string, in the form the call's
// variety picks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/framework/variety.hpp"

namespace gateway {

// Compact JSON text written straight into one string, for answers too large to build as a
// tree first. Commas are placed by the writer; the caller only opens, names and closes.
//
// Everything the contract leaves open is decided by the writer's `Variety` (tidy: the plainest
// form): strings raw or with \u escapes (surrogate pairs included), times with 0 to 9
// fractional digits and any offset, and for each object its member order, an added member no
// client knows, and whether a null optional member is left out. Routes write the members of a
// record in declared order and mark the optional ones; the rest follows from the seed, so any
// route written with this writer keeps the same rules.
class JsonWriter {
 public:
  // `key` stands for the answer, so that objects without an identity of their own still get
  // choices of their own (and the same request gets the same bytes).
  explicit JsonWriter(Variety variety = {}, std::uint64_t key = 0);

  JsonWriter& beginObject();
  // An object that stands for a stored thing (its id): written alike wherever it appears.
  JsonWriter& beginObject(std::string_view identity);
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);
  // A member the contract marks optional: when its value is null, variety may leave it out.
  JsonWriter& optionalKey(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& stringOrNull(const std::optional<std::string>& text);
  JsonWriter& boolean(bool value);
  JsonWriter& number(std::int64_t value);
  JsonWriter& null();
  JsonWriter& time(std::chrono::sys_seconds t);  // RFC 3339; tidy: in UTC, whole seconds
  JsonWriter& timeOrNull(const std::optional<std::chrono::sys_seconds>& t);
  // One value that is JSON text already.
  JsonWriter& raw(std::string_view json);

  const Variety& variety() const { return variety_; }
  std::string take() { return std::move(out_); }

 private:
  struct Member {
    std::size_t start = 0;  // where its key starts in `out_`
    bool optional = false;
  };
  struct Frame {
    std::size_t start = 0;  // where the "{" or "[" is in `out_`
    std::uint64_t key = 0;
    bool object = false;
    std::uint64_t elements = 0;
    std::vector<Member> members;  // kept only with variety
  };

  void separate();
  std::uint64_t valueKey() const;
  void open(char bracket, bool object, std::uint64_t key);
  void writeString(std::string_view text);
  void writeVariedString(std::string_view text);
  void rearrange(Frame& frame);

  std::string out_;
  bool needComma_ = false;
  Variety variety_;
  std::uint64_t rootKey_ = 0;
  std::uint64_t memberKey_ = 0;  // of the value after the last `key`
  std::vector<Frame> frames_;
};

}  // namespace gateway
