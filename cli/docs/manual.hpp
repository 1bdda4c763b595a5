// What larkspan's manual pages tell beside each command's own texts: the exit status from the
// exit-code table, the environment variables the program reads and the files it keeps, and the
// root's description without what those sections say.
#pragma once

#include <string>
#include <string_view>

#include "docs/manpage.hpp"

namespace larkspan::cli {

manual programManual(std::string_view programVersion);

// The root's Long text without the credentials' order, the colour rule and the exit codes,
// which its manual page tells in ENVIRONMENT, FILES and EXIT STATUS.
std::string rootManualDescription();

}  // namespace larkspan::cli
