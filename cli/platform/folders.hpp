// Folders the program makes for the files it writes (a configuration, a reference page).
#pragma once

#include <sys/types.h>

#include <string>

#include "larkspan/errors.hpp"

namespace larkspan::cli {

// Creates the missing folders of `dir` one by one, each with `mode` from mkdir itself (a umask
// only narrows it); a folder that exists, a shared 1777 one or a link's target, is left as it
// is. An empty `dir` is the current folder.
Err makeFolders(const std::string& dir, mode_t mode);

}  // namespace larkspan::cli
