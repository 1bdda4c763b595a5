/*
 * Escapes text for use in URLs, hides the parts of a URL that must not be shown, and splits a base
 * URL into scheme, host and path. The two escapers share one loop and differ in the bytes they
 * keep and in how they write a blank. Parsing checks the whole text first, then cuts it from left
 * to right, and its errors quote the URL through redactURL, so a password found there is masked.
 */
#include "urls.hpp"

#include <algorithm>

#include "larkspan/private/text.hpp"

namespace larkspan {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Plain ASCII ranges, so the answer does not depend on the locale and bytes from 0x80 up are
// escaped.
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

template <class Keep>
std::string escape(std::string_view s, Keep keep, bool spaceAsPlus) {
  std::string out;
  out.reserve(s.size());
  // The byte must be unsigned: as a negative char, 0xC3 would give a negative index into kHex
  // after the shift. Here it gives 12 and 3, hence "%C3".
  for (unsigned char c : s) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string pathEscape(std::string_view id) {
  // A segment of only dots is a step within the path, which clients and servers resolve away:
  // "." would name the route above the id and ".." the one above that.
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  // Sub-delimiters that cannot end or split a segment stay readable.
  return escape(
      id,
      [](unsigned char c) {
        // "+" may stay because it stands for itself in a path; only form encoding reads it as a
        // blank. "%" is not kept, so an id that holds "%2F" becomes "%252F" and is not taken for a
        // slash.
        return unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' ||
               c == '@';
      },
      false);
}

// A literal "+" becomes %2B, which keeps it apart from a blank: "a b+c" gives "a+b%2Bc".
std::string queryEscape(std::string_view value) {
  return escape(value, unreserved, true);
}

std::string shownURL(std::string_view url) {
  // Cut first, so that a "/" or "@" in the query cannot be taken for part of the authority.
  url = url.substr(0, url.find_first_of("?#"));
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t start = scheme + 3;
  const std::size_t end = std::min(url.find('/', start), url.size());
  // The last "@" of the authority ends the user information, which may hold "@" itself.
  const std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::string_view urlPassword(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  // The last "@" of the authority ends the user information: a password may hold "@" itself.
  std::size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return {};
  at += start;
  std::size_t colon = url.substr(start, at - start).find(':');
  if (colon == std::string_view::npos) return {};
  colon += start;
  return url.substr(colon + 1, at - colon - 1);
}

std::string redactURL(std::string_view url) {
  const std::string_view password = urlPassword(url);
  if (password.data() == nullptr) return std::string(url);
  const auto from = static_cast<std::size_t>(password.data() - url.data());
  return std::string(url.substr(0, from)) + "***" + std::string(url.substr(from + password.size()));
}

}  // namespace larkspan

namespace larkspan {

namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

Err parseError(std::string_view url, std::string_view reason) {
  return newError("parse " + quote(redactURL(url)) + ": " + std::string(reason));
}

// The host and optional port of an authority; an IPv6 literal is bracketed.
Err checkHost(std::string_view url, std::string_view host) {
  std::string_view port;
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return parseError(url, "missing ']' in host");
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') {
      return parseError(url, "invalid port " + quote(rest) + " after host");
    }
    // Drops the colon: "[::1]:8080" leaves "8080". The brackets are handled apart because the
    // address has colons of its own.
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    auto colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    for (char c : host) {
      if (c == ' ' || c == '%' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' ||
          c == '|' || c == '\\' || c == '^' || c == '`') {
        return parseError(url, "invalid character " + quote(std::string(1, c)) + " in host name");
      }
    }
  }
  // An empty port passes, so "host:" is accepted; the digits are not checked against a range.
  for (char c : port) {
    if (!isDigit(c)) return parseError(url, "invalid port " + quote(port) + " after host");
  }
  return nullptr;
}

}  // namespace

Result<ParsedURL> parseBaseURL(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail(parseError(url, "net/url: invalid control character in URL"));
    }
  }
  // Checks that two hex digits follow each "%", so the path can be kept as written without
  // decoding.
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2]))) {
      return fail(parseError(url, "invalid URL escape " + quote(url.substr(i, 3))));
    }
  }
  ParsedURL out;
  std::string_view rest = url;
  // A scheme is letters, then letters, digits, "+", "-" or ".", then ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    // The first colon ends the scheme even without "//" behind it: "localhost:8080/x" gives the
    // scheme "localhost", an empty host and the path "8080/x".
    if (c == ':') {
      if (i == 0) return fail(parseError(url, "missing protocol scheme"));
      out.scheme = std::string(rest.substr(0, i));
      rest.remove_prefix(i + 1);
      break;
    }
    bool ok = isAlpha(c) || (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) break;
  }
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
    rest = rest.substr(0, cut);
  if (!out.scheme.empty() && rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // User information is dropped, so it reaches neither the host check nor the result.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    if (Err e = checkHost(url, authority)) return fail(e);
    out.host = std::string(authority);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  out.path = std::string(rest);
  return out;
}

}  // namespace larkspan
