/*
 * Turns webhook URL text into a checked list of numeric addresses, or into a reason for refusing
 * it. Parsing comes first and touches no network; only a well-formed URL with an acceptable scheme
 * reaches the resolver. Each resolved address then goes by family to an IPv4 range table or to
 * IPv6 prefix tests, and IPv6 forms that embed an IPv4 address are sent back to the IPv4 table.
 * The checkers share one convention: an empty string means allowed, and other text is a noun
 * phrase that callers build into a longer sentence.
 */
#include "gateway/model/webhook_url.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>

namespace gateway {
namespace {

constexpr std::size_t kMaxEndpointUrlBytes = 2048;

// An IPv4 block in host byte order: `bits` is the prefix length, and `kind` is a phrase that has
// to read well after a comma or after "form of".
struct Range4 {
  std::uint32_t base;
  int bits;
  const char* kind;
};

// The parts are widened to unsigned before shifting, because 224 << 24 does not fit a signed
// 32-bit int.
constexpr std::uint32_t ip4(int a, int b, int c, int d) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
         (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

// No two blocks overlap, so their order does not affect the result. Keep it that way when adding
// one, since problem4 stops at the first match and its loopback exemption returns without looking
// at later rows.
constexpr std::array<Range4, 15> kRanges4 = {{
    {ip4(0, 0, 0, 0), 8, "an unspecified (this-network) address"},
    {ip4(10, 0, 0, 0), 8, "a private address"},
    {ip4(100, 64, 0, 0), 10, "a shared (CGNAT) address"},
    {ip4(127, 0, 0, 0), 8, "a loopback address"},
    {ip4(169, 254, 0, 0), 16, "a link-local address"},
    {ip4(172, 16, 0, 0), 12, "a private address"},
    {ip4(192, 0, 0, 0), 24, "a reserved (IETF protocol) address"},
    {ip4(192, 0, 2, 0), 24, "a documentation address"},
    {ip4(192, 88, 99, 0), 24, "a reserved (6to4 relay) address"},
    {ip4(192, 168, 0, 0), 16, "a private address"},
    {ip4(198, 18, 0, 0), 15, "a benchmarking address"},
    {ip4(198, 51, 100, 0), 24, "a documentation address"},
    {ip4(203, 0, 113, 0), 24, "a documentation address"},
    {ip4(224, 0, 0, 0), 4, "a multicast address"},
    {ip4(240, 0, 0, 0), 4, "a reserved address"},
}};

bool inRange(std::uint32_t address, const Range4& range) {
  std::uint32_t mask = range.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - range.bits);
  return (address & mask) == (range.base & mask);
}

// Takes the address in host byte order, so callers convert with ntohl or assemble it from bytes
// with ip4.
std::string problem4(std::uint32_t address, bool allowLoopback) {
  for (const Range4& range : kRanges4) {
    if (!inRange(address, range)) continue;
    if (allowLoopback && range.base == ip4(127, 0, 0, 0)) return {};
    return range.kind;
  }
  return {};
}

// The order of the tests matters: embedded IPv4 forms come first, and the NAT64 prefix has to be
// looked at before the final 2000::/3 test, which would otherwise refuse it as reserved.
std::string problem6(const in6_addr& address, bool allowLoopback) {
  const std::uint8_t* b = address.s6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&address) || IN6_IS_ADDR_V4COMPAT(&address)) {
    std::uint32_t v4 = ip4(b[12], b[13], b[14], b[15]);
    // ::ffff:0:0/96 and the deprecated ::a.b.c.d carry an IPv4 address: judge that one, and
    // `::` and `::1` below.
    if (IN6_IS_ADDR_V4MAPPED(&address) || v4 > 1) {
      std::string kind = problem4(v4, allowLoopback);
      return kind.empty() ? kind : "an IPv4-mapped form of " + kind;
    }
  }
  if (IN6_IS_ADDR_UNSPECIFIED(&address)) return "an unspecified address";
  if (IN6_IS_ADDR_LOOPBACK(&address)) return allowLoopback ? "" : "a loopback address";
  if (b[0] == 0xff) return "a multicast address";
  // fe80::/10 fixes only the top two bits of the second byte, so fe80 to febf match here and fec0
  // to feff on the next line.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "a link-local address";
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return "a site-local address";
  // Masking the lowest bit makes fc00::/7 cover both fc and fd as first byte.
  if ((b[0] & 0xfe) == 0xfc) return "a unique-local (private) address";
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) {
    return "a documentation address";
  }
  // 64:ff9b::/96 translates to IPv4: judge the address it stands for.
  static constexpr std::array<std::uint8_t, 12> kNat64 = {0, 0x64, 0xff, 0x9b};
  if (std::equal(kNat64.begin(), kNat64.end(), b)) {
    // Loopback is refused here even when allowLoopback is set. 64:ff9b::a00:1 ends in the bytes
    // 10, 0, 0, 1 and becomes "a NAT64 form of a private address".
    std::string kind = problem4(ip4(b[12], b[13], b[14], b[15]), false);
    return kind.empty() ? kind : "a NAT64 form of " + kind;
  }
  // Everything outside 2000::/3 is unassigned or special.
  if ((b[0] & 0xe0) != 0x20) return "a reserved address";
  return {};
}

// Tells whether plain http may go to this address. It is a separate test from addressProblem,
// whose empty answer covers public addresses as well.
bool loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    std::uint32_t v4 = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    return (v4 >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
  }
  return false;
}

std::string numeric(const sockaddr* address, socklen_t length) {
  std::array<char, NI_MAXHOST> text{};
  // NI_NUMERICHOST formats the address without a reverse lookup, so no name server is asked and
  // the text is an address, not a name.
  if (getnameinfo(address, length, text.data(), text.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
    return "?";
  }
  return text.data();
}

// Takes unsigned char because std::isalnum is undefined for negative values. A colon is not
// accepted, so an IPv6 address without brackets is refused as a host.
bool hostChar(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::expected<WebhookUrl, std::string> parseWebhookUrl(std::string_view url) {
  if (url.size() > kMaxEndpointUrlBytes)
    return std::unexpected("the url is longer than 2048 bytes");
  // Running this before any splitting keeps line breaks and NUL bytes out of the host and target,
  // so the later c_str() calls see the whole host.
  if (std::ranges::any_of(url, [](unsigned char c) { return c <= 0x20 || c >= 0x7f; })) {
    return std::unexpected("the url holds blanks, controls or characters outside ASCII");
  }
  WebhookUrl out;
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::unexpected("the url is not absolute");
  for (char c : url.substr(0, colon)) {
    out.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // Plain http parses here; resolveWebhookUrl decides whether it may be used.
  if (out.scheme != "https" && out.scheme != "http") {
    return std::unexpected("the scheme must be https");
  }
  std::string_view rest = url.substr(colon + 3);
  // The authority ends at the first of these characters, so an @ or a colon further on, in the
  // path or query, is not taken for credentials or a port.
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (tail.find('#') != std::string_view::npos) {
    return std::unexpected("the url must not carry a fragment");
  }
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected("the url must not carry credentials");
  }
  std::string_view portText;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("the host is malformed");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::unexpected("the host is malformed");
    if (!after.empty()) portText = after.substr(1);
    in6_addr ignored{};
    // inet_pton serves only as a syntax check and its result is dropped. Empty brackets fail here
    // too.
    if (inet_pton(AF_INET6, out.host.c_str(), &ignored) != 1) {
      return std::unexpected("the host is not an IPv6 address");
    }
  } else {
    std::size_t portColon = authority.rfind(':');
    // Without a colon portColon is npos, and substr then takes the whole authority.
    out.host = std::string(authority.substr(0, portColon));
    if (portColon != std::string_view::npos) portText = authority.substr(portColon + 1);
    if (!std::ranges::all_of(out.host, hostChar)) return std::unexpected("the host is malformed");
  }
  if (out.host.empty()) return std::unexpected("the url names no host");
  out.port = out.scheme == "https" ? 443 : 80;
  if (authority.find(':') != std::string_view::npos && !authority.starts_with('[') &&
      portText.empty()) {
    return std::unexpected("the port is empty");
  }
  if (!portText.empty()) {
    int port = 0;
    for (char c : portText) {
      // The bound is tested before each multiplication, so port never exceeds 655359 and cannot
      // overflow an int however many digits follow.
      if (c < '0' || c > '9' || port > 65535) return std::unexpected("the port is not a number");
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::unexpected("the port is out of range");
    out.port = port;
  }
  out.target = tail.empty() ? "/" : std::string(tail);
  if (out.target.starts_with('?')) out.target.insert(0, "/");
  return out;
}

std::string addressProblem(const sockaddr* address, bool allowLoopback) {
  if (address->sa_family == AF_INET) {
    return problem4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr),
                    allowLoopback);
  }
  if (address->sa_family == AF_INET6) {
    return problem6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, allowLoopback);
  }
  return "an address of an unknown family";
}

std::expected<ResolvedUrl, UrlRefusal> resolveWebhookUrl(std::string_view text, bool allowLoopback,
                                                         const HostResolver& resolve) {
  auto url = parseWebhookUrl(text);
  if (!url) return std::unexpected(UrlRefusal{url.error()});
  // Tested before the lookup, so a URL refused for its scheme causes no name query.
  if (url->scheme != "https" && !allowLoopback) {
    return std::unexpected(UrlRefusal{"the scheme must be https"});
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int failed = resolve ? resolve(url->host.c_str(), &hints, &found)
                       : getaddrinfo(url->host.c_str(), nullptr, &hints, &found);
  if (failed != 0) return std::unexpected(UrlRefusal{url->host + " does not resolve", true});
  // Takes ownership only after success, and frees the list on every return below, refusals
  // included.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  ResolvedUrl out{*url, {}};
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    std::string address = numeric(entry->ai_addr, entry->ai_addrlen);
    std::string problem = addressProblem(entry->ai_addr, allowLoopback);
    std::string named = address == url->host ? address : url->host + " resolves to " + address;
    // One bad address refuses the whole URL, even when the others are public, since a delivery
    // might connect to any of them.
    if (!problem.empty()) return std::unexpected(UrlRefusal{named + ", " + problem});
    // Plain http is for a receiver on this machine only.
    if (url->scheme == "http" && !loopback(entry->ai_addr)) {
      return std::unexpected(
          UrlRefusal{"the scheme must be https (" + named + " is not loopback)"});
    }
    if (std::ranges::find(out.addresses, address) == out.addresses.end()) {
      out.addresses.push_back(address);
    }
  }
  if (out.addresses.empty()) {
    return std::unexpected(UrlRefusal{url->host + " does not resolve", true});
  }
  return out;
}

}  // namespace gateway
