#include "gateway/framework/variety.hpp"

namespace gateway {
namespace {

// SplitMix64's finaliser: every input bit moves every output bit, so nearby keys (consecutive
// seconds, the n-th member) give unrelated choices.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

std::uint64_t Variety::pick(std::uint64_t key, std::uint64_t salt, std::uint64_t n) const {
  if (!on_ || n <= 1) return 0;
  return mix(mix(seed_ ^ key) ^ salt) % n;
}

std::uint64_t Variety::keyOf(std::string_view text) {
  // FNV-1a, finished by `mix`.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
  return mix(hash);
}

std::uint64_t Variety::keyOf(std::uint64_t parent, std::string_view part) {
  return mix(parent ^ keyOf(part));
}

std::uint64_t Variety::keyOf(std::uint64_t parent, std::uint64_t part) {
  return mix(parent ^ mix(part ^ 0x5851f42d4c957f2dull));
}

}  // namespace gateway
