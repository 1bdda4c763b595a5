/*
 * Builds message text from printf-like templates and typed arguments, and quotes strings for
 * display. format() and errorf() both run formatImpl, which scans the template once, takes
 * arguments in order, turns each into text through render() and plain(), and hands the result to
 * pad(). errorf() also gets back the error that %w named and makes it the cause of the new error.
 * quote() serves both %q and direct callers.
 */
#include <charconv>
#include <cstdio>

#include "hex.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/private/utf8.hpp"
#include "larkspan/timetext.hpp"

namespace larkspan {
namespace {

// Writes exactly `digits` digits, highest first; bits above them are dropped. 0x1f with 2 digits
// takes shifts 4 and 0 and gives 1f.
void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex::kLower[(v >> shift) & 0xF];
}

std::string numberText(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "NaN";
  return std::string(buf, end);
}

// What %v and %s print for an argument.
std::string plain(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::text:
      return std::string(a.text());
    case FmtArg::Kind::integer:
      return std::to_string(a.integer());
    case FmtArg::Kind::number:
      return numberText(a.number());
    case FmtArg::Kind::boolean:
      return a.integer() ? "true" : "false";
    case FmtArg::Kind::error:
      return a.error() ? a.error().message() : "<nil>";
    case FmtArg::Kind::duration:
      return formatDuration(Duration(a.integer()));
  }
  return {};
}

struct Spec {
  bool left = false;
  bool zero = false;
  int width = 0;
  char verb = 0;
};

// Width is measured with utf8::count rather than in bytes, and longer text is never cut. Left
// alignment overrides the zero flag, since zeros after a number would change it: 7 would read as
// 7000.
void pad(std::string& out, const std::string& text, const Spec& s) {
  auto n = static_cast<int>(utf8::count(text));
  if (n >= s.width) {
    out += text;
    return;
  }
  std::string fill(static_cast<std::size_t>(s.width - n), s.zero && !s.left ? '0' : ' ');
  if (s.left) {
    out += text;
    out += fill;
  } else {
    out += fill;
    out += text;
  }
}

std::string render(const FmtArg& a, char verb) {
  switch (verb) {
    case 'd':
      if (a.kind() == FmtArg::Kind::integer || a.kind() == FmtArg::Kind::duration)
        return std::to_string(a.integer());
      // A kind that %d can't print stays visible in the text: true gives %!d(true).
      return "%!d(" + plain(a) + ")";
    case 'q':
      return quote(plain(a));
    default:  // s, v, w
      return plain(a);
  }
}

// Shared by format() and errorf(): returns the text and the argument that %w named.
std::string formatImpl(std::string_view fmt, std::initializer_list<FmtArg> args,
                       const Err** wrapped) {
  std::string out;
  out.reserve(fmt.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    Spec s;
    std::size_t j = i + 1;
    // Flags go first, so a leading 0 is never read as width: %05d sets zero, then width 5.
    for (; j < fmt.size() && (fmt[j] == '-' || fmt[j] == '0'); ++j) {
      (fmt[j] == '-' ? s.left : s.zero) = true;
    }
    for (; j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9'; ++j)
      s.width = s.width * 10 + (fmt[j] - '0');
    // The template ended before a verb, so the unfinished piece is copied as written.
    if (j == fmt.size()) {
      out.append(fmt.substr(i));
      break;
    }
    s.verb = fmt[j];
    // Leaves i on the verb; the loop's own step then moves past it.
    i = j;
    if (s.verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += s.verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = *next++;
    // Only the first error under %w becomes the cause; later ones just add their text.
    if (s.verb == 'w' && wrapped && !*wrapped && a.kind() == FmtArg::Kind::error) {
      *wrapped = &a.error();
    }
    pad(out, render(a, s.verb), s);
  }
  return out;
}

}  // namespace

std::string format(std::string_view fmt, std::initializer_list<FmtArg> args) {
  return formatImpl(fmt, args, nullptr);
}

Err errorf(std::string_view fmt, std::initializer_list<FmtArg> args) {
  // Points into args, so it is used before this call returns.
  const Err* wrapped = nullptr;
  std::string text = formatImpl(fmt, args, &wrapped);
  return wrapped ? wrapError(std::move(text), *wrapped) : newError(std::move(text));
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto r = utf8::decode(s, i);
    if (!r.valid) {
      out += "\\x";
      // Only one byte is consumed, so decoding resumes at the very next one.
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    // Moved before the switch, so each continue below lands on the next character; the current one
    // starts at i - r.len.
    i += r.len;
    switch (r.cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (utf8::isPrint(r.cp)) {
      out.append(s.substr(i - r.len, r.len));
    } else if (r.cp < 0x80) {
      out += "\\x";
      appendHex(out, r.cp, 2);
    } else if (r.cp < 0x10000) {
      out += "\\u";
      appendHex(out, r.cp, 4);
    } else {
      out += "\\U";
      appendHex(out, r.cp, 8);
    }
  }
  out += '"';
  return out;
}

}  // namespace larkspan
