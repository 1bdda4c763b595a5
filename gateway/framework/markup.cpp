#include "gateway/framework/markup.hpp"

#include <array>
#include <utility>

namespace gateway {
namespace {

constexpr char32_t kNotUtf8 = 0xfffd;
constexpr std::string_view kReplacement = "\uFFFD";

// One character of UTF-8 text and the bytes it takes; a byte that starts no well-formed
// sequence (overlong, a surrogate, past U+10FFFF, cut short) is one U+FFFD of one byte.
struct Decoded {
  char32_t value;
  std::size_t length;
  bool valid;
};

Decoded decodeAt(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (length == 0 || lead > 0xf4 || text.size() - at < length) return {kNotUtf8, 1, false};
  char32_t value = lead & (0x7fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return {kNotUtf8, 1, false};
    value = (value << 6) | (byte(at + i) & 0x3fu);
  }
  static constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return {kNotUtf8, 1, false};
  }
  return {value, length, true};
}

// Characters a page draws as nothing, or that change how their neighbours are drawn. Letters,
// marks and spaces, however unusual, are left to the reader's eye.
constexpr std::array<std::pair<char32_t, char32_t>, 19> kUnseen = {{
    {0x0000, 0x001f},    // C0 controls (the caller keeps LF, tab, and CR before LF)
    {0x007f, 0x009f},    // DEL and the C1 controls
    {0x00ad, 0x00ad},    // soft hyphen
    {0x034f, 0x034f},    // combining grapheme joiner
    {0x061c, 0x061c},    // Arabic letter mark
    {0x115f, 0x1160},    // Hangul fillers
    {0x17b4, 0x17b5},    // Khmer inherent vowels
    {0x180b, 0x180f},    // Mongolian variation selectors and vowel separator
    {0x200b, 0x200f},    // zero-width space, non-joiner, joiner; LRM, RLM
    {0x2028, 0x202e},    // line and paragraph separators; bidi embeddings and overrides
    {0x2060, 0x206f},    // word joiner, invisible operators, bidi isolates, deprecated formats
    {0x3164, 0x3164},    // Hangul filler
    {0xfe00, 0xfe0f},    // variation selectors
    {0xfeff, 0xfeff},    // zero-width no-break space (byte order mark)
    {0xffa0, 0xffa0},    // halfwidth Hangul filler
    {0xfff0, 0xfffb},    // unassigned specials and interlinear annotation
    {0x1bca0, 0x1bca3},  // shorthand format controls
    {0x1d173, 0x1d17a},  // musical formatting
    {0xe0000, 0xe0fff},  // tag characters and variation selectors supplement
}};

bool unseen(char32_t c) {
  for (const auto& [first, last] : kUnseen) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

bool isJoiner(char32_t c) {
  return c == 0x200c || c == 0x200d;
}
bool isPresentationSelector(char32_t c) {
  return c == 0xfe0e || c == 0xfe0f;
}

void appendCodePoint(std::string& out, char32_t c) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string hex;
  for (; c != 0 || hex.size() < 4; c >>= 4) hex.insert(hex.begin(), kDigits[c & 0xf]);
  out += "<span class=\"cp\">&lt;U+" + hex + "&gt;</span>";
}

}  // namespace

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') ||
            c == 0x7f) {
          out += "\uFFFD";
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string visibleMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // What the last character written as itself allows next: a presentation selector after
  // anything visible, a joiner after a visible character outside ASCII.
  bool selectorMayFollow = false;
  bool joinerMayFollow = false;
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decodeAt(text, at);
    const char32_t c = d.value;
    const std::size_t next = at + d.length;
    bool asItself = false;
    if (!d.valid) {
      out += kReplacement;
      selectorMayFollow = joinerMayFollow = false;
      at = next;
      continue;
    }
    if (c == '\n' || c == '\t') {
      asItself = true;
    } else if (c == '\r') {
      asItself = next < text.size() && text[next] == '\n';
    } else if (isJoiner(c)) {
      if (joinerMayFollow && next < text.size()) {
        const Decoded after = decodeAt(text, next);
        asItself = after.valid && after.value >= 0x80 && !unseen(after.value);
      }
    } else if (isPresentationSelector(c)) {
      asItself = selectorMayFollow;
    } else {
      asItself = !unseen(c);
    }
    if (!asItself) {
      appendCodePoint(out, c);
      selectorMayFollow = joinerMayFollow = false;
    } else {
      std::string_view bytes = text.substr(at, d.length);
      out += d.length == 1 ? escapeMarkup(bytes) : std::string(bytes);
      if (isPresentationSelector(c)) {
        selectorMayFollow = false;  // one selects; a run of them would carry hidden data
      } else if (isJoiner(c)) {
        selectorMayFollow = joinerMayFollow = false;
      } else {
        selectorMayFollow = c > 0x20;
        joinerMayFollow = c >= 0x80;
      }
    }
    at = next;
  }
  return out;
}

}  // namespace gateway
