// Attachment uploads: a file on the caller's computer goes to the gateway's storage in three
// steps (ask for an upload, post the file straight to storage without the API key, finish),
// after which the library waits until Meta has it and gives back the attachment id to send.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "larkspan/call_options.hpp"
#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"
#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"
#include "larkspan/types.hpp"

namespace LARKSPAN_API larkspan {

// "image", "video", "audio" or "file": how the file will be sent.
using AttachmentType = std::string;
// "waiting", "processing", "ready" or "failed"; anything but the last two means keep waiting.
using UploadState = std::string;

struct UploadParams {
  std::string ConversationID{};  // required
  std::string Path{};            // a file to read; exactly one of Path and File
  std::istream* File = nullptr;  // a stream to read instead (not owned)
  std::int64_t Size = 0;         // the stream's length; 0 or less: not given (read, bounded)
  std::string Filename{};        // empty: the path's last element, or "file"
  std::string ContentType{};     // empty: from the file name's extension
  AttachmentType Type{};         // empty: the gateway derives it from the content type
  Duration WaitTimeout{};        // 0 or less: 2 minutes
};

// The gateway's answer to a new upload: where and how to post the file.
struct Upload {
  std::string ID;
  std::string URL;                            // the storage endpoint
  std::map<std::string, std::string> Fields;  // form fields storage requires, in name order
  std::string Method;
  Time ExpiresAt;
  std::int64_t MaxSize = 0;
};

// A finished upload: its ID is sent as an attachment's AttachmentID.
struct UploadedAttachment {
  std::string ID;
  AttachmentType Type;
  std::string ConversationID;
  std::string Filename;
  std::string ContentType;
  std::int64_t Size = 0;
};

struct ReadyAttachment {
  std::string ID;
  AttachmentType Type;
};

// Where an upload has got to.
struct UploadStatus {
  std::string ID;
  UploadState Status;
  std::string ConversationID;
  std::string Filename;
  std::string ContentType;
  std::int64_t Size = 0;
  AttachmentType Type;
  std::optional<ReadyAttachment> Attachment;  // left out of JSON when absent
  std::optional<Failure> Error;               // left out of JSON when absent
};

void encode(Encoder& e, const Upload& u);
void encode(Encoder& e, const UploadedAttachment& a);
void encode(Encoder& e, const ReadyAttachment& a);
void encode(Encoder& e, const UploadStatus& s);

class Client;

class AttachmentsService {
 public:
  explicit AttachmentsService(const Client* c) : c_(c) {}

  // Uploads, finishes and waits until Meta has the file (up to WaitTimeout). The options
  // (a tenant) apply to every request of the upload, the wait's polls included.
  Result<UploadedAttachment> Upload(const Context& ctx, const UploadParams& params,
                                    const std::vector<CallOption>& opts = {}) const;
  // Where an upload has got to.
  Result<UploadStatus> Get(const Context& ctx, const std::string& uploadID,
                           const std::vector<CallOption>& opts = {}) const;

 private:
  const Client* c_;
};

}  // namespace larkspan
