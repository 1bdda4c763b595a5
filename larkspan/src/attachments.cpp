// Uploads: ask the gateway for an upload, post the file to storage, finish, then wait until Meta
// has the file. The finish answers at once while the gateway hands the file over, so the wait
// polls the upload on the shared pace.
#include "larkspan/attachments.hpp"

#include "pipeline.hpp"
#include "poll.hpp"
#include "query.hpp"
#include "records.hpp"
#include "storage.hpp"
#include "upload_source.hpp"
#include "urls.hpp"

namespace larkspan {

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

std::optional<Failure> failureOf(const UploadStatus& s) {
  if (!s.Error) return std::nullopt;
  return Failure{s.Error->Code, s.Error->Message, s.Error->Detail};
}

// Step 1: the upload, with the storage URL and the form fields storage requires.
Result<Upload> startUpload(const Client& c, const Context& ctx, const query& q,
                           const UploadParams& params, const uploadSource& source) {
  // Members in name order; the type only when the caller chose one.
  Encodable body = [&](Encoder& e) {
    e.beginObject();
    e.key("content_type");
    e.string(source.contentType);
    e.key("conversation_id");
    e.string(params.ConversationID);
    e.key("filename");
    e.string(source.filename);
    e.key("size");
    e.integer(source.size);
    if (!params.Type.empty()) {
      e.key("type");
      e.string(params.Type);
    }
    e.endObject();
  };
  Upload up;
  Decoder into = [&up](JsonValue& data) {
    return decode::member(data.v, "upload", up, decode::upload);
  };
  if (Err e = pipeline(c).post(ctx, "/v1/attachments/uploads", &q, retryMode::retryNever, &body,
                               &into)) {
    return fail(e);
  }
  return up;
}

// Step 3: what the finish answered; either, both or neither may be present.
struct finishAnswer {
  std::optional<UploadedAttachment> attachment;
  std::optional<UploadStatus> upload;
};

Result<finishAnswer> finishUpload(const Client& c, const Context& ctx, const query& q,
                                  const std::string& uploadID) {
  Encodable body = [&](Encoder& e) {
    e.beginObject();
    e.key("upload_id");
    e.string(uploadID);
    e.endObject();
  };
  finishAnswer got;
  Decoder into = [&got](JsonValue& data) {
    return decode::members(data.v, [&](std::string_view key, od::value& f) -> Err {
      if (decode::isNull(f)) return nullptr;
      if (key == "attachment") return decode::uploadedAttachment(f, got.attachment.emplace());
      if (key == "upload") return decode::uploadStatus(f, got.upload.emplace());
      return nullptr;
    });
  };
  if (Err e = pipeline(c).post(ctx, "/v1/attachments", &q, retryMode::retryNever, &body, &into)) {
    return fail(e);
  }
  return got;
}

// Until the upload is ready with its attachment, has failed, or the limit runs out; the first
// test is of the status the finish returned and costs no request.
Result<UploadedAttachment> wait(const Client& c, const Context& ctx, UploadStatus status,
                                Duration limit, const std::vector<CallOption>& opts) {
  pollPacer pacer(c, limit);
  for (;;) {
    if (status.Status == "ready" && status.Attachment) return uploaded(status);
    if (status.Status == "failed") return fail(uploadFailureError(status.ID, failureOf(status)));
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
  const callOptions o = applyCallOptions(opts);
  query q;
  q.tenant(o.tenant, *c_);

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

  if (finished->attachment) return std::move(*finished->attachment);
  if (finished->upload) {
    completeStatus(*finished->upload);
    const Duration limit = params.WaitTimeout > 0ns ? params.WaitTimeout : kDefaultUploadWait;
    return wait(*c_, ctx, std::move(*finished->upload), limit, opts);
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
  const callOptions o = applyCallOptions(opts);
  query q;
  q.tenant(o.tenant, *c_);
  UploadStatus s;
  Decoder into = [&s](JsonValue& data) {
    return decode::member(data.v, "upload", s, decode::uploadStatus);
  };
  if (Err e =
          pipeline(*c_).get(ctx, "/v1/attachments/uploads/" + pathEscape(uploadID), &q, &into)) {
    return fail(e);
  }
  completeStatus(s);
  return s;
}

}  // namespace larkspan
