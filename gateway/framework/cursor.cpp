/*
 * Packs a list position into an opaque text cursor and accepts it back only if its seal matches.
 * make writes the list tag and the two numbers, appends a shortened HMAC over them and the scope,
 * and encodes the whole as base64url; open undoes these steps in reverse. Both go through tag with
 * the same key, so a cursor opens only under the key and scope it was made with.
 */
#include "gateway/framework/cursor.hpp"

#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <array>

#include "gateway/model/ids.hpp"

namespace gateway {
namespace {

constexpr std::string_view kCursorAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// A list tag, two 64-bit numbers and a 96-bit seal: 29 bytes, 39 characters.
constexpr std::size_t kPayloadBytes = 17;
constexpr std::size_t kTagBytes = 12;
// Rounds up to whole characters without padding: (29 * 8 + 5) / 6 = 39.
constexpr std::size_t kCursorChars = ((kPayloadBytes + kTagBytes) * 8 + 5) / 6;

std::string base64url(std::string_view bytes) {
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 6) {
      held -= 6;
      out.push_back(kCursorAlphabet[(bits >> held) & 0x3f]);
    }
  }
  // The last bits are padded with zeros on the right: 29 bytes are 232 bits, so 38 characters
  // leave 4 bits, shifted left by 2 for the 39th.
  if (held > 0) out.push_back(kCursorAlphabet[(bits << (6 - held)) & 0x3f]);
  return out;
}

std::optional<std::string> unbase64url(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    std::size_t value = kCursorAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  // Leftover bits must be zero, or two texts would stand for one cursor.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

void putNumber(std::string& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

std::uint64_t getNumber(std::string_view bytes) {
  std::uint64_t value = 0;
  for (unsigned char byte : bytes.substr(0, 8)) value = (value << 8) | byte;
  return value;
}

}  // namespace

CursorSeal::CursorSeal() : key_(randomToken(32)) {}

std::string CursorSeal::tag(std::string_view payload, std::string_view scope) const {
  // The scope is not stored in the cursor, only mixed into the HMAC, so a caller has to pass the
  // same scope again to open it.
  std::string sealed(payload);
  sealed.push_back('\0');
  sealed.append(scope);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(), digest.data(),
       &length);
  return std::string(reinterpret_cast<const char*>(digest.data()), kTagBytes);
}

std::string CursorSeal::make(CursorList list, std::string_view scope, Position at) const {
  std::string payload(1, static_cast<char>(list));
  putNumber(payload, static_cast<std::uint64_t>(at.at));
  putNumber(payload, at.seq);
  return base64url(payload + tag(payload, scope));
}

std::optional<Position> CursorSeal::open(CursorList list, std::string_view scope,
                                         std::string_view cursor) const {
  // A wrong length is refused before any decoding or hashing.
  if (cursor.size() != kCursorChars) return std::nullopt;
  std::optional<std::string> bytes = unbase64url(cursor);
  if (!bytes || bytes->size() != kPayloadBytes + kTagBytes) return std::nullopt;
  std::string_view payload = std::string_view(*bytes).substr(0, kPayloadBytes);
  std::string expected = tag(payload, scope);
  // CRYPTO_memcmp takes the same time wherever the bytes differ. The list check also turns away a
  // genuine cursor that was made for another list.
  if (CRYPTO_memcmp(expected.data(), bytes->data() + kPayloadBytes, kTagBytes) != 0 ||
      payload[0] != static_cast<char>(list)) {
    return std::nullopt;
  }
  // The casts to unsigned in make and back here keep a negative time intact. The numbers start at
  // bytes 1 and 9, after the tag.
  return Position{static_cast<std::int64_t>(getNumber(payload.substr(1))),
                  getNumber(payload.substr(9))};
}

}  // namespace gateway
