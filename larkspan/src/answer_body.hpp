// How an answer's body grows while it arrives. Its bound has to hold for memory as well as for
// length: a string that doubles its capacity holds the old and the new buffer at once, and its
// last doubling may overshoot the bound, so an endless answer refused at 256 MiB had cost a
// process 651 MiB by then.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "larkspan/private/json_read.hpp"

namespace larkspan {

// Up to this size an answer grows as strings do: copying a few small buffers costs nothing.
inline constexpr std::size_t kGrowStepwiseUpTo = std::size_t{1} << 20;

// Appends `piece` to `body`, which never goes past `maxBody` bytes; false, with nothing
// appended, when it would. The capacity keeps room for the JSON parser's padding behind the
// bytes, so the parse never copies the body either. Past the first MiB the capacity jumps to
// the bound at once: the kernel commits a page of that reservation only when a byte is written
// to it, so the reservation costs address space, not memory, and the body is never copied again.
inline bool appendWithinBound(std::string& body, std::string_view piece, std::size_t maxBody) {
  if (body.size() > maxBody || piece.size() > maxBody - body.size()) return false;
  const std::size_t most = maxBody + jsonread::kParsePadding;
  const std::size_t need = body.size() + piece.size() + jsonread::kParsePadding;
  if (need > body.capacity()) {
    std::size_t want = std::max(need, 2 * body.capacity());
    if (want > kGrowStepwiseUpTo) want = most;
    body.reserve(std::min(want, most));
  }
  body.append(piece);
  return true;
}

}  // namespace larkspan
