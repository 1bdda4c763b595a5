// Reading and masking credentials: the bearer token of a request, and a credential as the
// request log may show it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gateway {

// The token of an `Authorization: Bearer <token>` value; nullopt for any other form.
std::optional<std::string_view> bearerToken(std::string_view authorization);

// A credential header value as the request log shows it: the scheme, and of a LarkSpan key
// only its prefix and two more characters ("Bearer larkspan_test_ab…"), else "***". Enough to
// tell which key a client sent, never enough to use it.
std::string maskCredential(std::string_view value);

}  // namespace gateway
