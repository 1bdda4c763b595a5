// What the send commands and `attachments upload` share: the checks, each of which answers
// before any request, so a wrong command line costs nothing and uploads nothing, and the upload
// of one local file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "larkspan/attachments.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/messages.hpp"

namespace larkspan {
class Client;
}

namespace larkspan::cli {

struct app;

// How long an upload waits by default for Meta to have the file, in `attachments upload` and
// in the send commands that upload.
inline constexpr Duration kUploadWait = std::chrono::minutes(2);

// image, video, audio or file, exactly as typed.
bool validAttachmentType(std::string_view type);
// A usage error unless the limit is more than 0.
Err checkWaitTimeout(Duration limit);

// The --attachment values in order: links become attachments with a URL; "<type>=@<file>"
// becomes an attachment with only its type and, at the same position, the file's path.
struct parsedAttachments {
  std::vector<Attachment> attachments;
  std::vector<std::string> paths;  // "" for a link
};
Result<parsedAttachments> parseAttachments(const std::vector<std::string>& values);

// Text or attachments, not both; several only when all are images; at most 10.
Err checkSendShape(std::string_view text, const std::vector<Attachment>& attachments);

// Uploads one local file for a send or for `attachments upload`: a path that is missing, a
// folder or empty is a usage error before any request; a line on stderr says what it waits for.
Result<UploadedAttachment> uploadFile(const app& a, const Context& ctx, const Client& client,
                                      const UploadParams& params);

}  // namespace larkspan::cli
