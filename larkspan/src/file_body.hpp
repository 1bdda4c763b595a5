// A request body streamed from a file (an upload): the file is read piece by piece as the
// transport sends it, never held whole, and read again from its start by a repeated attempt.
#pragma once

#include <string>

#include "larkspan/transport.hpp"

namespace larkspan {

// The file's whole content as a body source; the file stays open while the source lives. A
// file that changes size under the upload ends in an error, never in a body of another length.
// A failure of the system names the operation and the path; its cause is the system's reason.
Result<BodySource> fileBody(const std::string& path);

}  // namespace larkspan
