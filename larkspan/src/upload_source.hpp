// What an upload sends: the file's bytes as a body source of known length, with the name and
// media type storage is told. A file given by path, or a stream of given size, is read as it is
// sent and never held whole; only a stream of unknown length is read into memory, bounded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "larkspan/attachments.hpp"
#include "larkspan/transport.hpp"

namespace larkspan {

// A stream of unknown length is read up to this many bytes: one more than the largest file
// Meta takes (25 MiB), so that storage refuses a longer one as too large instead of getting a
// quietly shortened file.
inline constexpr std::int64_t kMaxUnsizedUpload = (std::int64_t{25} << 20) + 1;

struct uploadSource {
  BodySource body;  // exactly `size` bytes; owns what it reads (the open file is closed with it)
  std::int64_t size = 0;
  std::string filename;
  std::string contentType;
};

// The media type of a file name's last extension, case-insensitively ("photo.JPG" is
// image/jpeg); application/octet-stream for any other extension or none.
std::string contentTypeFor(std::string_view name);

// Opens the file or stream of the params (exactly one of Path and File is set).
Result<uploadSource> openUpload(const UploadParams& params);

}  // namespace larkspan
