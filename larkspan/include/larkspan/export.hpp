// Which of the library's symbols a shared build exports. The library is compiled with hidden
// visibility, so only what a public header declares reaches the dynamic symbol table: each
// opens the namespace as `namespace LARKSPAN_API larkspan`, as libstdc++ does with std. The
// internal units, and the parser compiled into the library, stay out of the ABI.
#pragma once

#define LARKSPAN_API [[gnu::visibility("default")]]
