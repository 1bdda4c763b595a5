// Generated threads: the bulk of the demo seed, and the large seed of the benchmarks.
#include <array>

#include "gateway/seeds/kit.hpp"

namespace gateway::seeding {
namespace {

using namespace std::chrono_literals;
using std::chrono::days;
using std::chrono::minutes;

constexpr std::array<Account, 4> kAccounts = {{
    {"ig", "instagram", "123", "nordlicht.studio", true},
    {"ig", "instagram", "17841400000000002", "cafe.lumiere", true},
    {"fb", "messenger", "104000000000001", "Café Lumière", true},
    {"fb", "messenger", "104000000000002", "Kiosk 24", false},
}};

constexpr std::size_t kCrowdThreads = 240;

std::string messageId(Rng& rng, const Account& account) {
  return account.prefix == "ig" ? "aWdfZAG1faWQ6" + rng.token(20) : "m_" + rng.token(22);
}

std::string pickProfile(Rng& rng) {
  std::size_t roll = rng.below(100);
  return roll < 70 ? "complete" : roll < 85 ? "pending" : roll < 95 ? "unavailable" : "";
}

// How long ago a thread's last message was: a spread over every window state. The gateway
// answers up to an hour after the base, which the open and human-agent ranges leave room for.
Seconds pickEnd(Rng& rng, Seconds base) {
  std::size_t roll = rng.below(100);
  if (roll < 30) return base - 30min - minutes(rng.below(19 * 60));
  if (roll < 55) return base - 26h - minutes(rng.below(5 * 24 * 60));
  return base - days(8) - minutes(rng.below(37 * 24 * 60));
}

// The rest of a message beyond its direction and text: media, replies, reactions, scope.
void decorate(Rng& rng, Message& m, const std::optional<std::string>& previous) {
  if (rng.percent(8)) {
    m.text.reset();
    m.attachments.push_back({std::string(mediaKind(rng.below(4))), mediaUrl("media", m.id)});
  } else if (rng.percent(4)) {
    m.attachments.push_back({"image", mediaUrl("image", m.id)});
    if (rng.percent(50)) m.attachments.push_back({"image", mediaUrl("image2", m.id)});
  }
  if (previous && rng.percent(5)) m.replyTo = ReplyRef{previous, std::nullopt};
  if (m.direction == Direction::Inbound) {
    if (rng.percent(2)) m.replyTo = ReplyRef{std::nullopt, StoryRef{rng.digits(17), std::nullopt}};
    if (rng.percent(6)) m.accountReaction = "❤️";
    return;
  }
  if (rng.percent(6)) m.participantReaction = "👍";
  if (m.direction == Direction::Outbound) {
    if (rng.percent(10)) {
      m.sentVia = "human_agent";
      m.actorId = "agent_" + rng.token(6);
    }
    m.testScope = rng.percent(4);
  }
}

void addCrowdThread(Inbox& inbox, Rng& rng, Seconds base, std::size_t n) {
  const Account& account = kAccounts[rng.percent(5) ? 3 : rng.below(3)];
  std::string participant = account.prefix == "ig" ? "55" + rng.digits(14) : "7" + rng.digits(15);
  std::size_t count = 4 + rng.below(24);
  bool fromApp = rng.percent(6);
  Seconds end = pickEnd(rng, base);
  Seconds at = end - minutes(count * 95);
  Conversation* thread = openThread(inbox, account, participant, pickProfile(rng), at);
  if (!thread) return;
  if (thread->participantProfile == "complete") fillProfile(*thread, n);
  std::optional<std::string> previous;
  for (std::size_t i = 0; i < count; ++i) {
    Direction direction = fromApp  ? Direction::Echo
                          : i == 0 ? Direction::Inbound
                                   : std::array{Direction::Inbound, Direction::Inbound,
                                                Direction::Outbound, Direction::Echo}[rng.below(4)];
    Message m = message(*thread, messageId(rng, account), direction, at,
                        std::string(sampleText(rng.below(1000))));
    decorate(rng, m, previous);
    previous = m.id;
    inbox.addMessage(std::move(m));
    at = std::min(end, at + minutes(1 + rng.below(180)));
  }
}

}  // namespace

void addDemoCrowd(Inbox& inbox, Seconds base) {
  Rng rng(20240501);
  for (std::size_t n = 0; n < kCrowdThreads; ++n) addCrowdThread(inbox, rng, base, n);
}

// Plain, live threads of 100 messages, one a minute back from the base: every message shows
// in the feed, so a walk of it meets exactly `messages` rows.
void addLargeFeed(Inbox& inbox, Seconds base, std::size_t messages) {
  constexpr std::size_t kPerThread = 100;
  inbox.reserve(messages);
  Conversation* thread = nullptr;
  for (std::size_t i = 0; i < messages; ++i) {
    Seconds at = base - minutes(i + 1);
    if (i % kPerThread == 0) {
      const Account& account = kAccounts[(i / kPerThread) % 3];
      thread = openThread(inbox, account, std::to_string(900000000 + i / kPerThread), "complete",
                          at - minutes(kPerThread));
      fillProfile(*thread, i / kPerThread);
    }
    Direction direction = i % 3 == 0 ? Direction::Outbound : Direction::Inbound;
    Message m = message(*thread, "mid.large-" + std::to_string(i), direction, at,
                        std::string(sampleText(i)));
    if (i % 20 == 7) {
      m.text.reset();
      m.attachments.push_back({"image", mediaUrl("image", m.id)});
    }
    inbox.addMessage(std::move(m));
  }
}

}  // namespace gateway::seeding
