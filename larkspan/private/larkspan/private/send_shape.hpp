// The shape of a message send, which the library checks before it sends and the shell before
// it uploads anything: text or media, never both; several attachments only when all are
// images; at most kMaxAttachments of them. Each layer words a refusal in its own terms.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "larkspan/messages.hpp"

namespace larkspan {

inline constexpr std::size_t kMaxAttachments = 10;

enum class sendShape {
  ok,
  empty,         // neither text nor attachments
  textAndMedia,  // both
  mixedMedia,    // several attachments, not all of them images
  tooMany,       // more than kMaxAttachments
};

sendShape sendShapeOf(std::string_view text, const std::vector<Attachment>& attachments);

}  // namespace larkspan
