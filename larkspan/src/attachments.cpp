// Uploads: ask the gateway for an upload, post the file to storage, finish, then wait until Meta
// has the file. The finish answers at once while the gateway hands the file over, so the wait
// polls the upload on the shared pace.
#include "larkspan/attachments.hpp"

#include "calls.hpp"
#include "failures.hpp"
#include "poll.hpp"
#include "storage.hpp"
#include "upload_source.hpp"
#include "urls.hpp"

namespace larkspan {

namespace {

// What the first step asks for. Members in name order; the type only when the caller chose one.
struct uploadRequest {
  std::string ContentType;
  std::string ConversationID;
  std::string Filename;
  std::int64_t Size = 0;
  AttachmentType Type;
};

// What the finish names.
struct finishRequest {
  std::string UploadID;
};

// What the finish answered; either, both or neither may be present.
struct finishAnswer {
  std::optional<UploadedAttachment> Attachment;
  std::optional<UploadStatus> Upload;
};

}  // namespace

namespace rec {

template <>
struct description<uploadRequest> {
  static constexpr auto fields = std::tuple{
      member("content_type", &uploadRequest::ContentType),
      member("conversation_id", &uploadRequest::ConversationID),
      member("filename", &uploadRequest::Filename),
      member("size", &uploadRequest::Size),
      member("type", &uploadRequest::Type, rule::omitEmpty),
  };
};

template <>
struct description<finishRequest> {
  static constexpr auto fields = std::tuple{member("upload_id", &finishRequest::UploadID)};
};

template <>
struct description<finishAnswer> {
  static constexpr auto fields = std::tuple{
      member("attachment", &finishAnswer::Attachment),
      member("upload", &finishAnswer::Upload),
  };
};

}  // namespace rec

namespace {

using namespace std::chrono_literals;

constexpr Duration kDefaultUploadWait = 2min;

// An upload's ready attachment without a type of its own has the upload's type.
void completeStatus(UploadStatus& s) {
  if (s.Attachment && s.Attachment->Type.empty()) s.Attachment->Type = s.Type;
}

UploadedAttachment uploaded(const UploadStatus& s) {
  UploadedAttachment a;
  a.ID = s.Attachment->ID;
  a.Type = s.Attachment->Type;
  a.ConversationID = s.ConversationID;
  a.Filename = s.Filename;
  a.ContentType = s.ContentType;
  a.Size = s.Size;
  return a;
}

// Step 1: the upload, with the storage URL and the form fields storage requires.
Result<Upload> startUpload(const Client& c, const Context& ctx, const query& q,
                           const UploadParams& params, const uploadSource& source) {
  const uploadRequest asked{.ContentType = source.contentType,
                            .ConversationID = params.ConversationID,
                            .Filename = source.filename,
                            .Size = source.size,
                            .Type = params.Type};
  return record<Upload>(
      c, ctx, postTo("/v1/attachments/uploads", q, retryMode::retryNever, rec::body(asked)),
      "upload");
}

// Step 3: the finish.
Result<finishAnswer> finishUpload(const Client& c, const Context& ctx, const query& q,
                                  const std::string& uploadID) {
  const finishRequest finish{uploadID};
  return record<finishAnswer>(
      c, ctx, postTo("/v1/attachments", q, retryMode::retryNever, rec::body(finish)));
}

// Until the upload is ready with its attachment, has failed, or the limit runs out; the first
// test is of the status the finish returned and costs no request.
Result<UploadedAttachment> wait(const Client& c, const Context& ctx, UploadStatus status,
                                Duration limit, const std::vector<CallOption>& opts) {
  pollPacer pacer(c, limit);
  for (;;) {
    if (status.Status == "ready" && status.Attachment) return uploaded(status);
    if (status.Status == "failed") return fail(uploadFailureError(status.ID, status.Error));
    auto slept = pacer.wait(ctx);
    if (!slept) return fail(slept.error());
    if (!*slept) return fail(makeErr<UploadTimeoutError>(status.ID, pacer.elapsed()));
    auto next = c.Attachments.Get(ctx, status.ID, opts);
    if (!next) return fail(next.error());
    status = std::move(*next);
  }
}

}  // namespace

Result<UploadedAttachment> AttachmentsService::Upload(const Context& ctx,
                                                      const UploadParams& params,
                                                      const std::vector<CallOption>& opts) const {
  if (params.ConversationID.empty()) {
    return fail(localError("invalid_request", "conversation_id is required"));
  }
  if (params.Path.empty() == (params.File == nullptr)) {
    return fail(localError("invalid_request", "set Path or File, not both or neither"));
  }
  // The source (an open file) is released on every way out.
  auto source = openUpload(params);
  if (!source) return fail(source.error());
  const query q = tenantQuery(*c_, opts);

  auto up = startUpload(*c_, ctx, q, params, *source);
  if (!up) return fail(up.error());
  // Storage would refuse a file over the upload's limit only after taking all of it in.
  if (up->MaxSize > 0 && source->size > up->MaxSize) {
    return fail(localError("attachment_too_large",
                           format("the file is %d bytes and this upload takes at most %d",
                                  {source->size, up->MaxSize})));
  }
  if (Err e = postToStorage(*c_, ctx, *source, *up)) return fail(e);
  auto finished = finishUpload(*c_, ctx, q, up->ID);
  if (!finished) return fail(finished.error());

  if (finished->Attachment) return std::move(*finished->Attachment);
  if (finished->Upload) {
    completeStatus(*finished->Upload);
    const Duration limit = params.WaitTimeout > 0ns ? params.WaitTimeout : kDefaultUploadWait;
    return wait(*c_, ctx, std::move(*finished->Upload), limit, opts);
  }
  Error e;
  e.Status = 200;
  e.Message = "the finish named no attachment and no upload";
  e.Method = "POST";
  e.Path = "/v1/attachments";
  return fail(apiError(std::move(e)));
}

Result<UploadStatus> AttachmentsService::Get(const Context& ctx, const std::string& uploadID,
                                             const std::vector<CallOption>& opts) const {
  if (uploadID.empty()) return fail(localError("invalid_request", "upload id is required"));
  auto s = record<UploadStatus>(
      *c_, ctx, getAt("/v1/attachments/uploads/" + pathEscape(uploadID), tenantQuery(*c_, opts)),
      "upload");
  if (s) completeStatus(*s);
  return s;
}

}  // namespace larkspan
