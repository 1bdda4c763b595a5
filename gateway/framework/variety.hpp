// The seeded choices among the forms the contract allows for an answer (strings, times,
// member order, added and absent members, the request id's header).
#pragma once

#include <cstdint>
#include <string_view>

namespace gateway {

// The choices the contract leaves open, made as a seed says: whether a string is written raw
// or with \u escapes, how many fractional digits and which offset a time has, the order of a
// record's members, an added member no client knows, whether an absent optional member is
// null or left out, whether an empty error detail is sent, which header carries the request
// id. A client tested only against the tidiest form (the one `Variety()` makes) could choke on
// any of the others. Every choice is a pure function of the seed and what it is about, so the
// same seed gives the same bytes, and one record is written alike wherever it appears.
class Variety {
 public:
  Variety() = default;  // tidy: always the plainest form
  explicit Variety(std::uint64_t seed) : seed_(seed), on_(true) {}

  bool on() const { return on_; }

  // A number below `n` for the choice `salt` about the thing `key` stands for; 0 when tidy.
  std::uint64_t pick(std::uint64_t key, std::uint64_t salt, std::uint64_t n) const;
  // Whether a choice with the odds 1 in `n` falls; never when tidy.
  bool oneIn(std::uint64_t key, std::uint64_t salt, std::uint64_t n) const {
    return on_ && pick(key, salt, n) == 0;
  }

  // Keys for things: a text, or a part of a thing (a member by name, an element by index).
  static std::uint64_t keyOf(std::string_view text);
  static std::uint64_t keyOf(std::uint64_t parent, std::string_view part);
  static std::uint64_t keyOf(std::uint64_t parent, std::uint64_t part);

 private:
  std::uint64_t seed_ = 0;
  bool on_ = false;
};

}  // namespace gateway
