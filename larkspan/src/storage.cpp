#include "storage.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "hex.hpp"
#include "larkspan/private/text.hpp"
#include "pipeline.hpp"
#include "urls.hpp"

namespace larkspan {

namespace {

using namespace std::chrono_literals;

// What the storage path of errors reads as: the URL itself may carry a signature.
constexpr std::string_view kStoragePath = "the upload url";
// Storage answers are small; a file's worth of answer is not read.
constexpr std::size_t kMaxStorageAnswer = std::size_t{64} << 10;
// A large file over a slow line needs longer than one API call may take.
constexpr Duration kMinStorageTimeout = 5min;

// A quoted parameter value of a part header: a backslash before each backslash and quote.
std::string escapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

Err controlIn(std::string_view what, std::string_view value) {
  return newError(std::string(what) + " " + quote(value) + " holds a control character");
}

// Copies what of `piece` lies at `offset` on.
std::size_t copyFrom(std::string_view piece, std::uint64_t offset, char* buf, std::size_t n) {
  const std::size_t got = std::min<std::uint64_t>(n, piece.size() - offset);
  std::memcpy(buf, piece.data() + offset, got);
  return got;
}

// The first code of an XML error document: what <Code>([^<]+)</Code> would find.
std::string xmlCode(std::string_view body) {
  constexpr std::string_view openTag = "<Code>", closeTag = "</Code>";
  for (std::size_t at = body.find(openTag); at != std::string_view::npos;
       at = body.find(openTag, at + 1)) {
    const std::size_t start = at + openTag.size();
    const std::size_t end = body.find('<', start);
    if (end == std::string_view::npos) return {};
    if (end > start && body.substr(end).starts_with(closeTag)) {
      return std::string(body.substr(start, end - start));
    }
  }
  return {};
}

// Only an absolute http or https URL: the gateway names it, and nothing else may be reached.
// Its query and user information may hold a signature or a password: a refusal names the rest.
Err checkStorageURL(std::string_view url) {
  const std::string shown = shownURL(url);
  auto parsed = parseBaseURL(shown);
  if (!parsed) return parsed.error();
  if (hasControl(url)) {
    return newError("the upload url " + quote(shown) + " holds a control character");
  }
  std::string scheme = parsed->scheme;
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if ((scheme != "http" && scheme != "https") || parsed->host.empty()) {
    return newError("the upload url " + quote(shown) + " is not an absolute http or https URL");
  }
  return nullptr;
}

}  // namespace

std::string randomBoundary() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string b;
  for (int i = 0; i < 30; ++i) hex::appendByte(b, static_cast<unsigned char>(gen() & 0xff));
  return b;
}

Result<multipartForm> buildForm(const std::map<std::string, std::string>& fields,
                                const uploadSource& file, std::string boundary) {
  multipartForm form;
  form.boundary = std::move(boundary);
  std::string head;
  auto beginPart = [&] {
    if (!head.empty()) head += "\r\n";
    head += "--" + form.boundary + "\r\n";
  };
  // A std::map is ordered by char_traits, which compares bytes as unsigned: byte order.
  for (const auto& [name, value] : fields) {
    if (hasControl(name)) return fail(controlIn("the field name", name));
    beginPart();
    head += "Content-Disposition: form-data; name=\"" + escapeQuotes(name) + "\"\r\n\r\n";
    head += value;
  }
  if (hasControl(file.filename)) return fail(controlIn("the file name", file.filename));
  if (hasControl(file.contentType)) return fail(controlIn("the content type", file.contentType));
  beginPart();
  head += "Content-Disposition: form-data; name=\"file\"; filename=\"" +
          escapeQuotes(file.filename) + "\"\r\nContent-Type: " + file.contentType + "\r\n\r\n";
  form.head = head;
  form.tail = "\r\n--" + form.boundary + "--\r\n";

  auto pieces = std::make_shared<const std::pair<std::string, std::string>>(form.head, form.tail);
  const auto fileSize = static_cast<std::uint64_t>(file.size);
  form.body.length = pieces->first.size() + fileSize + pieces->second.size();
  form.body.read = [pieces, fileSize, source = file.body](std::uint64_t offset, char* buf,
                                                          std::size_t n) -> Result<std::size_t> {
    const std::string& before = pieces->first;
    if (offset < before.size()) return copyFrom(before, offset, buf, n);
    offset -= before.size();
    if (offset < fileSize) {
      const std::size_t want = std::min<std::uint64_t>(n, fileSize - offset);
      auto got = source.read(offset, buf, want);
      if (got && *got > want) return fail(newError("the file's source read too much"));
      return got;
    }
    offset -= fileSize;
    const std::string& after = pieces->second;
    if (offset < after.size()) return copyFrom(after, offset, buf, n);
    return std::size_t{0};
  };
  return form;
}

Err storageError(const HttpResponse& answer) {
  Error e;
  e.Status = answer.status;
  e.RequestID = requestIDOf(answer.headers);
  e.Body = answer.body;
  e.Method = "POST";
  e.Path = std::string(kStoragePath);
  if (auto failure = envelopeFailure(answer.body)) {
    e.Code = failure->Code;
    e.Message = failure->Message;
    e.Detail = failure->Detail;
    return apiError(std::move(e));
  }
  const std::string code = xmlCode(answer.body);
  e.Detail = code.empty() ? format("HTTP %d", {answer.status})
                          : format("%s (HTTP %d)", {code, answer.status});
  if (answer.status == 413 || code == "EntityTooLarge") {
    e.Code = "attachment_too_large";
    e.Message = "storage refused the file: it is bigger than this upload takes";
  } else if (answer.status < 500) {
    e.Code = "invalid_request";
    e.Message =
        "storage refused the file: it may not be the type it says, or the upload url expired. "
        "Start the upload again";
  } else {
    e.Message = "storage did not take the file: start the upload again";
  }
  return apiError(std::move(e));
}

Err postToStorage(const Client& c, const Context& ctx, const uploadSource& source,
                  const Upload& upload) {
  if (Err e = checkStorageURL(upload.URL)) {
    return errorf("larkspan: build the upload request: %w", {e});
  }
  auto form = buildForm(upload.Fields, source, randomBoundary());
  if (!form) return errorf("larkspan: build the upload form: %w", {form.error()});
  const pipeline p(c);
  const std::string contentType = form->contentType();
  HttpResponse answer;
  call cl;
  cl.method = "POST";
  cl.path = kStoragePath;
  cl.absoluteURL = upload.URL;
  cl.mode = retryMode::retryNever;
  cl.stream = &form->body;
  cl.contentType = contentType;
  cl.timeout = std::max(p.timeout(), kMinStorageTimeout);
  // The status says whether storage took the file; its words, if it says more, are only read
  // so far, and a long answer must not lose an upload that went through.
  cl.maxAnswer = kMaxStorageAnswer;
  cl.cutAnswer = true;
  cl.rawAnswer = &answer;
  if (Err e = p.run(ctx, cl)) return e;
  if (answer.status >= 200 && answer.status <= 299) return nullptr;
  return storageError(answer);
}

}  // namespace larkspan
