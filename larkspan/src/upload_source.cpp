#include "upload_source.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <istream>
#include <memory>

#include "file_body.hpp"

namespace larkspan {

namespace {

struct extensionType {
  std::string_view extension;
  std::string_view mediaType;
};

constexpr std::array kExtensionTypes{
    extensionType{"png", "image/png"},   extensionType{"jpg", "image/jpeg"},
    extensionType{"jpeg", "image/jpeg"}, extensionType{"gif", "image/gif"},
    extensionType{"mp4", "video/mp4"},   extensionType{"mov", "video/quicktime"},
    extensionType{"webm", "video/webm"}, extensionType{"ogg", "video/ogg"},
    extensionType{"ogv", "video/ogg"},   extensionType{"avi", "video/x-msvideo"},
    extensionType{"aac", "audio/aac"},   extensionType{"m4a", "audio/mp4"},
    extensionType{"wav", "audio/wav"},   extensionType{"pdf", "application/pdf"},
};

// The last element of a path, as storage should see the file's name.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

// A stream in error, as opposed to one that simply reached its end.
bool failed(const std::istream& in) {
  return in.bad() || (in.fail() && !in.eof());
}

// Reads what a stream has, up to `cap` bytes. A stream that fails (as opposed to one that
// simply ends) is an error; a stream set to throw is caught here.
Result<std::string> readBounded(std::istream& in, std::int64_t cap) {
  std::string bytes;
  std::array<char, 64 << 10> chunk;
  for (;;) {
    const std::int64_t left = cap - static_cast<std::int64_t>(bytes.size());
    if (left <= 0) return bytes;
    const auto want = static_cast<std::streamsize>(std::min<std::int64_t>(chunk.size(), left));
    try {
      in.read(chunk.data(), want);
    } catch (const std::exception& e) {
      if (failed(in)) return fail(newError(e.what()));
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (failed(in)) return fail(newError("the stream failed"));
    if (in.gcount() < want) return bytes;  // the end of the stream
  }
}

BodySource memoryBody(std::string bytes) {
  auto held = std::make_shared<const std::string>(std::move(bytes));
  BodySource src;
  src.length = held->size();
  src.read = [held](std::uint64_t offset, char* buf, std::size_t n) -> Result<std::size_t> {
    if (offset >= held->size()) return std::size_t{0};
    const std::size_t got = std::min<std::uint64_t>(n, held->size() - offset);
    std::memcpy(buf, held->data() + offset, got);
    return got;
  };
  return src;
}

// A stream of given length, read as the body is sent. A stream cannot go back, so the body
// can be read only once, in order; the storage post is never repeated, and a reader that asks
// for an earlier offset gets an error rather than other bytes.
BodySource streamBody(std::istream& in, std::int64_t size) {
  auto position = std::make_shared<std::uint64_t>(0);
  BodySource src;
  src.length = static_cast<std::uint64_t>(size);
  src.read = [&in, position](std::uint64_t offset, char* buf,
                             std::size_t n) -> Result<std::size_t> {
    if (offset != *position) {
      return fail(newError("the stream cannot be read again from an earlier point"));
    }
    try {
      in.read(buf, static_cast<std::streamsize>(n));
    } catch (const std::exception& e) {
      if (failed(in)) return fail(newError(std::string("read the file: ") + e.what()));
    }
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0 && failed(in)) return fail(newError("read the file: the stream failed"));
    *position += got;
    return got;
  };
  return src;
}

}  // namespace

std::string contentTypeFor(std::string_view name) {
  std::string extension;
  for (std::size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      extension = std::string(name.substr(i + 1));
      break;
    }
  }
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& row : kExtensionTypes) {
    if (row.extension == extension) return std::string(row.mediaType);
  }
  return "application/octet-stream";
}

Result<uploadSource> openUpload(const UploadParams& params) {
  uploadSource src;
  src.filename = params.Filename;
  src.contentType = params.ContentType;
  if (!params.Path.empty()) {
    auto body = fileBody(params.Path);
    if (!body) {
      const Err& e = body.error();
      const Err reason = e.cause() ? e.cause() : e;
      return fail(
          localError("invalid_request", "could not read " + params.Path + ": " + reason.message()));
    }
    src.body = std::move(*body);
    src.size = static_cast<std::int64_t>(src.body.length);
    if (src.filename.empty()) src.filename = baseName(params.Path);
  } else if (params.Size <= 0) {
    auto bytes = readBounded(*params.File, kMaxUnsizedUpload);
    if (!bytes) return fail(errorf("larkspan: read the file: %w", {bytes.error()}));
    src.size = static_cast<std::int64_t>(bytes->size());
    src.body = memoryBody(std::move(*bytes));
  } else {
    src.body = streamBody(*params.File, params.Size);
    src.size = params.Size;
  }
  if (src.filename.empty()) src.filename = "file";
  if (src.contentType.empty()) src.contentType = contentTypeFor(src.filename);
  return src;
}

}  // namespace larkspan
