// Where a webhook endpoint may point: HTTPS on a public host. The rule is judged on the
// addresses a name resolves to, not on its spelling, so a name that resolves to a private or
// loopback address is refused like the address itself; deliveries resolve again and connect
// to the address they checked, so a name that changes its answer later cannot reach inside.
#pragma once

#include <netdb.h>

#include <functional>

#include <sys/socket.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

struct WebhookUrl {
  std::string scheme;  // http or https
  std::string host;    // without brackets
  int port = 0;
  std::string target;  // path and query, "/" at least
};

// The parts of an absolute http(s) URL; the reason it is not one otherwise.
std::expected<WebhookUrl, std::string> parseWebhookUrl(std::string_view url);

// Why deliveries may not reach this address (empty when they may): private, loopback,
// link-local, unspecified, multicast, shared (CGNAT), reserved, IPv6 unique-local, and the
// IPv4-mapped forms of all these. `allowLoopback` lets 127.0.0.0/8 and ::1 through.
std::string addressProblem(const sockaddr* address, bool allowLoopback);

struct ResolvedUrl {
  WebhookUrl url;
  std::vector<std::string> addresses;  // numeric, every one checked
};

// Why a url was refused. A name that does not resolve may resolve later (`transient`); an
// address that is not public is refused whatever happens next.
struct UrlRefusal {
  std::string reason;
  bool transient = false;
};

// How a host name becomes addresses: getaddrinfo's contract (the list is freed with
// freeaddrinfo). Tests put a name server of their own in its place.
using HostResolver = std::function<int(const char* host, const addrinfo* hints, addrinfo** found)>;

// Checks the URL and resolves its host (with `resolve`, or getaddrinfo when it is empty); every
// address it resolves to must pass. Plain http is taken only with `allowLoopback`, and then only
// for a host whose addresses are all loopback.
std::expected<ResolvedUrl, UrlRefusal> resolveWebhookUrl(std::string_view url, bool allowLoopback,
                                                         const HostResolver& resolve = {});

}  // namespace gateway
