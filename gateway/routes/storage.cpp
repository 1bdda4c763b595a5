// The storage endpoint that an upload's url names. Like object storage it takes the file as a
// browser form posts it, with the upload's policy fields in place of an API key, and answers
// without the API's envelope: nothing on success, an XML error document on a refusal. The
// body is read as it arrives, so the gateway holds no more than the file itself.
#include <algorithm>
#include <optional>
#include <vector>

#include "gateway/framework/markup.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/http/multipart.hpp"
#include "gateway/routes/sends.hpp"

namespace gateway {
namespace {

// Room in a body for the fields, the part headers and the boundaries around the file.
constexpr std::size_t kFormAllowance = 16u << 10;
// The fields together, before the file: a few short values.
constexpr std::size_t kMaxFieldBytes = 16u << 10;

Reply xmlError(int status, std::string_view code, std::string_view message) {
  return rawReply(status, "application/xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + std::string(code) +
                      "</Code><Message>" + escapeMarkup(message) + "</Message></Error>");
}

// What storage checks a posted form against: a copy of the upload, taken under the lock so
// that the body is read without holding it.
struct Expected {
  std::string media;
  std::int64_t size = 0;
  std::int64_t maxSize = 0;
  std::vector<std::pair<std::string, std::string>> fields;
};

// Takes the form's parts in order: fields first, then the part named "file", whose content
// is kept; parts after it are ignored, as object storage ignores them. A refusal stops the
// reading at once.
class FormIntake {
 public:
  explicit FormIntake(const Expected& expected) : expected_(expected) {}

  MultipartReader::Handler handler() {
    return {[this](const FormPartHead& head) { return begin(head); },
            [this](std::string_view piece) { return data(piece); }, [] { return true; }};
  }

  std::optional<Reply> refusal;
  std::string file;
  bool sawFile = false;

 private:
  enum class Part { Field, File, Ignored };

  bool refuse(Reply reply) {
    refusal = std::move(reply);
    return false;
  }

  bool begin(const FormPartHead& head) {
    if (sawFile) {
      part_ = Part::Ignored;
      return true;
    }
    if (head.name != "file") {
      part_ = Part::Field;
      fieldBytes_ += head.name.size();
      fields_.emplace_back(head.name, std::string());
      return fieldBytes_ <= kMaxFieldBytes ||
             refuse(xmlError(400, "MaxPostPreDataLengthExceeded",
                             "Your POST request fields preceding the upload file were too large."));
    }
    // The policy is judged on the fields before the file, which is all object storage reads.
    for (const auto& [name, value] : expected_.fields) {
      auto given = std::ranges::find_if(fields_, [&](const auto& f) { return f.first == name; });
      if (given == fields_.end() || given->second != value) {
        return refuse(xmlError(403, "AccessDenied",
                               "Invalid according to Policy: the form field " + name +
                                   " is missing or does not match the upload"));
      }
    }
    std::optional<std::string> media = mediaType(head.contentType);
    if (!media || *media != expected_.media) {
      return refuse(xmlError(403, "InvalidContentType",
                             "The file's Content-Type is not the one the upload was made for (" +
                                 expected_.media + ")."));
    }
    part_ = Part::File;
    sawFile = true;
    file.reserve(static_cast<std::size_t>(expected_.size));
    return true;
  }

  bool data(std::string_view piece) {
    switch (part_) {
      case Part::Field:
        fieldBytes_ += piece.size();
        if (fieldBytes_ > kMaxFieldBytes) {
          return refuse(
              xmlError(400, "MaxPostPreDataLengthExceeded",
                       "Your POST request fields preceding the upload file were too large."));
        }
        fields_.back().second.append(piece);
        return true;
      case Part::File:
        if (file.size() + piece.size() > static_cast<std::size_t>(expected_.maxSize)) {
          return refuse(xmlError(400, "EntityTooLarge",
                                 "Your proposed upload exceeds the maximum allowed size."));
        }
        file.append(piece);
        return true;
      case Part::Ignored:
        return true;
    }
    return true;
  }

  const Expected& expected_;
  Part part_ = Part::Ignored;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::size_t fieldBytes_ = 0;
};

Reply noSuchUpload() {
  return xmlError(404, "NoSuchUpload",
                  "The upload does not exist, or it is more than a day old. Start a new upload.");
}

// The upload a file may be posted for now, or the refusal.
std::expected<Expected, Reply> expectedUpload(State& state, const std::string& id) {
  return state.store.write([&](StoreData& data) -> std::expected<Expected, Reply> {
    settleOutbox(data, state);
    auto found = data.outbox.uploads.find(id);
    if (found == data.outbox.uploads.end()) return std::unexpected(noSuchUpload());
    const Upload& upload = found->second;
    if (state.passed(upload.urlExpires)) {
      return std::unexpected(
          xmlError(403, "AccessDenied", "Invalid according to Policy: Policy expired."));
    }
    if (upload.stage != UploadStage::Waiting) {
      return std::unexpected(xmlError(403, "AccessDenied",
                                      "The upload is finished and takes no file. Start a new "
                                      "upload."));
    }
    return Expected{*mediaType(upload.contentType), upload.size, upload.maxSize, upload.fields};
  });
}

Reply postFile(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  auto expected = expectedUpload(state, id);
  if (!expected) return expected.error();
  if (!call.header("Authorization").empty()) {
    // The key must never travel to storage; a client that sends it is told so.
    return xmlError(400, "InvalidArgument",
                    "Only one auth mechanism allowed: the form's policy fields authorize this "
                    "request, so it takes no Authorization header.");
  }
  std::string length = call.header("Content-Length");
  if (length.empty() || !call.header("Transfer-Encoding").empty()) {
    return xmlError(411, "MissingContentLength",
                    "You must provide the Content-Length HTTP header.");
  }
  if (!std::ranges::all_of(length, [](char c) { return c >= '0' && c <= '9'; })) {
    return xmlError(400, "InvalidArgument", "The Content-Length HTTP header is not a number.");
  }
  // Refused before any of the body is read; the connection closes after the answer.
  if (length.size() > 18 ||
      std::stoull(length) > static_cast<std::uint64_t>(expected->maxSize) + kFormAllowance) {
    return rawReply(413, "", "");
  }
  std::optional<std::string> boundary = formBoundary(call.header("Content-Type"));
  if (!boundary) {
    return xmlError(400, "MalformedPOSTRequest",
                    "The body of your POST request is not multipart/form-data with a boundary.");
  }

  FormIntake intake(*expected);
  MultipartReader reader(*boundary, intake.handler());
  bool whole = call.stream->read([&](std::string_view piece) { return reader.feed(piece); });
  if (intake.refusal) return *intake.refusal;
  if (!whole && !reader.failed()) {
    return xmlError(400, "IncompleteBody",
                    "You did not provide the number of bytes specified by the Content-Length "
                    "HTTP header.");
  }
  if (!reader.finish()) {
    return xmlError(400, "MalformedPOSTRequest",
                    "The body of your POST request is not well-formed multipart/form-data: " +
                        reader.error() + ".");
  }
  if (!intake.sawFile) {
    return xmlError(400, "InvalidArgument",
                    "POST requires exactly one file upload per request, in a part named file.");
  }
  if (intake.file.size() != static_cast<std::size_t>(expected->size)) {
    return xmlError(400, "InvalidArgument",
                    "The file is " + std::to_string(intake.file.size()) +
                        " bytes; the upload was made for " + std::to_string(expected->size) + ".");
  }
  return state.store.write([&](StoreData& data) -> Reply {
    auto found = data.outbox.uploads.find(id);
    if (found == data.outbox.uploads.end()) return noSuchUpload();
    Upload& upload = found->second;
    if (upload.stage != UploadStage::Waiting) {
      return xmlError(403, "AccessDenied", "The upload is finished and takes no file.");
    }
    upload.file = std::move(intake.file);
    upload.received = true;
    return rawReply(204, "", "");
  });
}

const RouteFamily kStorageRoutes("storage", {
                                                {"POST", "/storage/:id", Access::Open, postFile,
                                                 BodyReading::Streamed},
                                            });

}  // namespace
}  // namespace gateway
