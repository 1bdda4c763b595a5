// What the seeds share: a generator whose output never depends on the standard library's
// distributions (so data sets are the same everywhere) and builders for threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/model/inbox.hpp"

namespace gateway::seeding {

// SplitMix64: small, fast, and the same sequence on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool percent(int p) { return below(100) < static_cast<std::size_t>(p); }
  std::string digits(std::size_t n);
  std::string token(std::size_t n);  // base64url letters, as in platform message ids

 private:
  std::uint64_t state_;
};

// A linked account of the workspace.
struct Account {
  std::string_view prefix;    // "ig" or "fb", the start of its conversation ids
  std::string_view platform;  // "instagram" or "messenger"
  std::string_view id;
  std::string_view handle;
  bool connected = true;
};

// A thread between `account` and a participant, created `createdAt`; null when the id is
// taken. The profile is "complete" only with a handle.
Conversation* openThread(Inbox& inbox, const Account& account, std::string participantId,
                         std::string profile, Seconds createdAt);

// A message of `thread`, with the sender that its direction implies: none for inbound,
// a reply through the API for outbound, the app itself for an echo.
Message message(const Conversation& thread, std::string id, Direction direction, Seconds at,
                std::optional<std::string> text);

// A profile for a participant of the given number, some with names outside ASCII.
void fillProfile(Conversation& thread, std::size_t person);

// A message text from a pool of everyday ones: short, long, multi-line, outside ASCII.
std::string_view sampleText(std::size_t n);

// One of the four attachment types.
std::string_view mediaKind(std::size_t n);

// The data sets.
void addDemoFixtures(Inbox& inbox, Seconds base);
void addDemoCrowd(Inbox& inbox, Seconds base);
void addOtherWorkspace(Inbox& inbox, Seconds base);
void addLargeFeed(Inbox& inbox, Seconds base, std::size_t messages);

}  // namespace gateway::seeding
