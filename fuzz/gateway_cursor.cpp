// The local gateway's page cursors, which clients send back as they like. The input is a cursor
// text, a line with the scope, then 16 bytes of a position. A cursor that opens is exactly the
// one the gateway would make for what it holds; a made cursor opens to its position, in its own
// list and scope only.
#include <cstring>

#include "fuzz_input.hpp"
#include "gateway/framework/cursor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const gateway::CursorSeal seal;
  std::string_view in = fuzz::text(data, size);
  const std::string_view cursor = fuzz::takeLine(in);
  const std::string_view scope = fuzz::takeLine(in);
  constexpr gateway::CursorList kList = gateway::CursorList::Feed;

  if (auto at = seal.open(kList, scope, cursor)) {
    FUZZ_CHECK(seal.make(kList, scope, *at) == cursor);
  }

  gateway::Position pos;
  if (in.size() >= 16) {
    std::memcpy(&pos.at, in.data(), 8);
    std::memcpy(&pos.seq, in.data() + 8, 8);
  }
  const std::string made = seal.make(kList, scope, pos);
  auto opened = seal.open(kList, scope, made);
  FUZZ_CHECK(opened && *opened == pos);
  FUZZ_CHECK(!seal.open(gateway::CursorList::Thread, scope, made));
  FUZZ_CHECK(!seal.open(kList, std::string(scope) + "x", made));
  return 0;
}
