/*
 * Supplies the building blocks of the generated threads: random ids, conversations, messages and
 * profiles. A caller opens a thread first, which registers it in the inbox, and may then fill its
 * profile through the returned pointer. Messages are built detached, so the caller can still edit
 * them before adding them to the inbox. Names, texts and media kinds come from constant pools
 * whose index wraps around, so any number is a valid choice.
 */
#include "gateway/seeds/kit.hpp"

#include <array>

namespace gateway::seeding {
namespace {

// Exactly 64 letters, a power of two, so the remainder taken in Rng::below favours none of them.
constexpr std::string_view kTokenLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

struct Person {
  std::string_view name;
  std::string_view username;
};

constexpr std::array<Person, 16> kPeople = {{
    {"Zoë Martin", "zoe.martin"},
    {"Jonas Berger", "jonas.b"},
    {"Aiko Tanaka", "aiko_t"},
    {"李雷", "li.lei"},
    {"Noah Fischer", "noahfischer"},
    {"Inès Dubois", "ines.dbs"},
    {"Mateo García", "mateo.garcia"},
    {"Priya Raman", "priya.r"},
    {"Олег Петров", "oleg.petrov"},
    {"Fatima Zahra", "fatima.zahra"},
    {"Sven Lindqvist", "svenlq"},
    {"Chloé Bernard", "chloe.bnd"},
    {"Kwame Mensah", "kwame.m"},
    {"Mads Holm", "mads.holm"},
    {"Émile Roy 🌿", "emile.roy"},
    {"Hana Kim", "hana.kim"},
}};

// Everyday messages, with the cases a client must render: over 60 characters, line breaks
// in both conventions and tabs, accents and combining marks, emoji, CJK and right-to-left
// script, HTML-special characters, line and paragraph separators, a lone control character.
constexpr std::array<std::string_view, 34> kTexts = {
    "Hi! Is this still available?",
    "Thanks a lot 🙏",
    "What are your opening hours on Sunday?",
    "Could you send me the price list for the autumn collection, including the linen pieces?",
    "ok",
    "Bonjour, est-ce que vous livrez à Genève ?",
    "Order #4471:\n- 2× espresso beans\n- 1× grinder",
    "I ordered on Monday and nothing arrived yet.\r\nCan you check the tracking number?",
    "Size\tColour\nM\tnavy",
    "你好，请问周末营业吗？",
    "ありがとうございます！",
    "مرحبا، هل المتجر مفتوح اليوم؟",
    "Sure, see you at 5 😊",
    "Can I change the delivery address to Rua das Flores 12, 4050-262 Porto, Portugal please?",
    "👍",
    "Is the terrace open for groups of twelve?",
    "We have it in stock in black, grey and a limited run of forest green.",
    "Perfect, I'll take two.",
    "Do you have gift cards? It's for my sister's birthday next weekend 🎂🎁",
    "Das klingt gut, danke!",
    "No worries at all — take your time.",
    "Your order is on its way 📦",
    "Hello,\n\nI would like to return the jacket (order 5512).\n\nBest,\nA.",
    "Can I book a table for 4 tonight at 8?",
    "Lo siento, ¿podrían repetir la dirección?",
    "Thanks for reaching out! We'll get back to you within the day.",
    "Great 👌",
    "Zdravo! Koliko košta dostava?",
    "Price < 20€ & > 10€? <3",
    "Line one\u2028line two\u2029and a paragraph",
    "Cafe\u0301 & cre\u0300me bru\u0302le\u0301e, s'il vous plai\u0302t",
    "תודה רבה! נתראה מחר",
    "📦➡️🏠 👍🏽",
    "copy-paste from a terminal: \x1b[1mbold\x1b[0m",
};

constexpr std::array<std::string_view, 4> kMediaKinds = {"image", "video", "audio", "file"};

}  // namespace

// Takes one draw from the generator per character, so another length shifts every value drawn
// afterwards from the same Rng. The result may start with 0, which is why callers put a fixed
// digit such as "55" or "7" in front.
std::string Rng::digits(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + below(10)));
  return out;
}

std::string Rng::token(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(kTokenLetters[below(kTokenLetters.size())]);
  return out;
}

Conversation* openThread(Inbox& inbox, const Account& account, std::string participantId,
                         std::string profile, Seconds createdAt) {
  Conversation thread;
  // For example "ig#123#456": the same participant writing to two accounts gets two threads. The
  // id must be built before participantId is moved from below.
  thread.id = std::string(account.prefix) + "#" + std::string(account.id) + "#" + participantId;
  thread.platform = std::string(account.platform);
  thread.accountHandle = std::string(account.handle);
  thread.accountConnected = account.connected;
  thread.participantId = std::move(participantId);
  thread.participantProfile = std::move(profile);
  thread.createdAt = createdAt;
  return inbox.addConversation(std::move(thread));
}

// Only builds the message; the caller passes it to Inbox::addMessage once its attachments, replies
// or reactions are set.
Message message(const Conversation& thread, std::string id, Direction direction, Seconds at,
                std::optional<std::string> text) {
  Message m;
  m.id = std::move(id);
  m.conversationId = thread.id;
  m.direction = direction;
  m.text = std::move(text);
  m.sentAt = at;
  // A default that callers may replace: the human-agent messages overwrite "reply" with
  // "human_agent". Inbound messages match neither line and keep the initial value.
  if (direction == Direction::Outbound) m.sentVia = "reply";
  if (direction == Direction::Echo) m.sentVia = "app";
  return m;
}

// Needs the platform and participant id that openThread sets. The number wraps over the 16 people,
// so 17 picks the same entry as 1. The profile status is left as it was.
void fillProfile(Conversation& thread, std::size_t person) {
  const Person& who = kPeople[person % kPeople.size()];
  thread.participantHandle = std::string(who.name);
  // Messenger shares no usernames.
  if (thread.platform == "instagram") thread.participantUsername = std::string(who.username);
  thread.participantPicture = mediaUrl("profile", thread.participantId);
}

// Text 34 is text 0 again. The view points into a constant table, so it never dangles. Adding,
// removing or reordering entries changes which text existing seeded messages carry.
std::string_view sampleText(std::size_t n) {
  return kTexts[n % kTexts.size()];
}

std::string_view mediaKind(std::size_t n) {
  return kMediaKinds[n % kMediaKinds.size()];
}

}  // namespace gateway::seeding
