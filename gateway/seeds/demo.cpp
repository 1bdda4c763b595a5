// The hand-made threads of the demo seed: each holds cases that tests and the README refer to
// by id, so ids and texts here are part of what the seed promises (see README.md).
#include "gateway/seeds/kit.hpp"

namespace gateway::seeding {
namespace {

using namespace std::chrono_literals;
using std::chrono::days;

constexpr Account kStudio{"ig", "instagram", "123", "nordlicht.studio", true};
constexpr Account kCafeInstagram{"ig", "instagram", "17841400000000002", "cafe.lumiere", true};
constexpr Account kCafePage{"fb", "messenger", "104000000000001", "Café Lumière", true};
// A page whose link to Meta has lapsed: its windows are unknown.
constexpr Account kKiosk{"fb", "messenger", "104000000000002", "Kiosk 24", false};

// Window open, several awkward messages, one test-scope reply, last word to the participant.
void addOpenThread(Inbox& inbox, Seconds base) {
  Conversation* thread = openThread(inbox, kStudio, "456", "complete", base - 6h);
  fillProfile(*thread, 0);
  thread->markers = 2;
  auto add = [&](std::string id, Direction direction, Seconds at, std::optional<std::string> text,
                 auto&&... edit) {
    Message m = message(*thread, std::move(id), direction, at, std::move(text));
    (edit(m), ...);
    inbox.addMessage(std::move(m));
  };
  add("mid.demo-456-01", Direction::Inbound, base - 5h, "Hi! Do you ship to Lyon?",
      [](Message& m) { m.accountReaction = "👍"; });
  add("mid.demo-456-02", Direction::Outbound, base - 4h - 50min,
      "Yes, we ship all over France 🇫🇷, usually in 2–3 days.", [](Message& m) {
        m.replyTo = ReplyRef{"mid.demo-456-01", std::nullopt};
        m.participantReaction = "❤️";
      });
  add("aWdf/ZAG1+faWQ=", Direction::Inbound, base - 4h - 30min, "Do you have it in navy?");
  add("mid.demo-media-only", Direction::Inbound, base - 4h, std::nullopt, [](Message& m) {
    m.attachments.push_back({"image", mediaUrl("image", m.id)});
  });
  add("mid.demo-two-attachments", Direction::Inbound, base - 3h - 59min,
      "This one, or the one in the video?", [](Message& m) {
        m.attachments.push_back({"image", mediaUrl("image", m.id)});
        m.attachments.push_back({"video", mediaUrl("video", m.id)});
      });
  add("mid.demo-no-url", Direction::Inbound, base - 3h, std::nullopt, [](Message& m) {
    m.attachments.push_back({"file", std::nullopt});
  });
  add("mid.demo-long-text", Direction::Inbound, base - 2h - 30min,
      "Could you tell me whether the linen shirt in the second picture also comes in a darker "
      "blue, and whether the café in Lyon stocks size M?");
  add("mid.demo-test-scope", Direction::Outbound, base - 2h - 15min,
      "Automated check — please ignore", [](Message& m) { m.testScope = true; });
  add("mid.demo-multiline", Direction::Inbound, base - 2h,
      "Order details:\n- 2× linen shirt (M)\r\n- 1× cap\tnavy");
}

// Started from the Instagram app: only echoes, so nothing to reply to.
void addAppStartedThread(Inbox& inbox, Seconds base) {
  Conversation* thread = openThread(inbox, kStudio, "789", "pending", base - 3 * days(1));
  inbox.addMessage(message(*thread, "mid.demo-app-01", Direction::Echo, base - 3 * days(1),
                           "Hey Jonas, your order is ready for pick-up 📦"));
  inbox.addMessage(message(*thread, "mid.demo-app-02", Direction::Echo, base - 2 * days(1) - 20h,
                           "We're open until 7 pm today."));
}

// Past 24 hours: a human-agent send only. Story replies, one with an expired story.
void addHumanAgentThread(Inbox& inbox, Seconds base) {
  Conversation* thread =
      openThread(inbox, kCafeInstagram, "5550001", "unavailable", base - 6 * days(1));
  Message story = message(*thread, "mid.demo-story-reply", Direction::Inbound, base - 6 * days(1),
                          "Love this! 😍");
  story.replyTo = ReplyRef{std::nullopt, StoryRef{"18012345678901234", mediaUrl("story", "1")}};
  inbox.addMessage(std::move(story));
  Message expired = message(*thread, "mid.demo-story-expired", Direction::Inbound,
                            base - 6 * days(1) + 1min, "🔥");
  expired.replyTo = ReplyRef{std::nullopt, StoryRef{"18012345678905678", std::nullopt}};
  inbox.addMessage(std::move(expired));
  Message agent = message(*thread, "mid.demo-human-agent", Direction::Outbound, base - 4 * days(1),
                          "Thank you! The mural is by a local artist.");
  agent.sentVia = "human_agent";
  agent.actorId = "agent_mira";
  inbox.addMessage(std::move(agent));
  // Exactly 41 characters: one more than the inbox table shows.
  inbox.addMessage(message(*thread, "mid.demo-41-chars", Direction::Inbound, base - 3 * days(1),
                           "Is the terrace open for groups of twelve?"));
}

// Closed: the participant wrote 12 days ago, in Chinese.
void addClosedThread(Inbox& inbox, Seconds base) {
  Conversation* thread =
      openThread(inbox, kCafePage, "7000000000000001", "complete", base - 12 * days(1));
  fillProfile(*thread, 3);
  inbox.addMessage(message(*thread, "m_demo-closed-01", Direction::Inbound, base - 12 * days(1),
                           "你好，请问周末营业吗？"));
  inbox.addMessage(message(*thread, "m_demo-closed-02", Direction::Outbound,
                           base - 12 * days(1) + 20min,
                           "Oui ! Samedi 9h–18h, dimanche fermé. À bientôt 🙂"));
}

// A lapsed account and a profile lookup that never started: empty window and profile status.
void addUnknownWindowThread(Inbox& inbox, Seconds base) {
  Conversation* thread = openThread(inbox, kKiosk, "7000000000000002", "", base - 1h);
  inbox.addMessage(
      message(*thread, "m_demo-kiosk-01", Direction::Inbound, base - 1h, "Are you open tonight?"));
}

// Texts that every output must carry exactly: HTML-special characters, separators, marks,
// right-to-left script, emoji beyond the BMP and lone control characters; the newest (and so
// the inbox's last message text) holds "<", and so does the participant's name.
void addAwkwardTextsThread(Inbox& inbox, Seconds base) {
  Conversation* thread = openThread(inbox, kStudio, "4242", "complete", base - 8h);
  thread->participantHandle = "Amélie <3 & Co";
  thread->participantUsername = "amelie.and.co";
  thread->participantPicture = mediaUrl("profile", thread->participantId);
  struct Text {
    const char* id;
    std::chrono::minutes ago;
    const char* text;
  };
  const Text texts[] = {
      {"mid.demo-rtl", 7h + 30min,
       "שלום! האם יש משלוח לחיפה? ‏(הזמנה 12)"},
      {"mid.demo-combining", 7h + 20min, "Zoë & Amélie: café au lait, ñ"},
      {"mid.demo-emoji", 7h + 10min, "👩‍👩‍👧 family order 🇫🇷 👍🏽 𝄞 fine"},
      {"mid.demo-separators", 7h, "first line second line next paragraph"},
      {"mid.demo-controls", 6h + 50min, "bell, escape [31mred[0m, delete , next  end"},
      {"mid.demo-html", 6h + 40min,
       "Is <b>size M</b> in stock? 5 > 3 & \"quotes\" 'too' </script>"},
  };
  for (const Text& t : texts) {
    inbox.addMessage(message(*thread, t.id, Direction::Inbound, base - t.ago, t.text));
  }
}

// Long enough that erasing it does not finish in one call.
void addLongThread(Inbox& inbox, Seconds base) {
  constexpr int kMessages = 720;
  Conversation* thread =
      openThread(inbox, kCafeInstagram, "5550099", "complete", base - 61 * days(1));
  fillProfile(*thread, 13);
  for (int i = 0; i < kMessages; ++i) {
    // Oldest first, two hours apart, ending 30 hours ago with the participant.
    Seconds at = base - 30h - (kMessages - 1 - i) * 2h;
    Direction direction = i % 2 == 1 ? Direction::Inbound : Direction::Outbound;
    std::string id = "mid.demo-long-thread-" + std::to_string(1000 + i).substr(1);
    inbox.addMessage(message(*thread, std::move(id), direction, at,
                             std::string(sampleText(static_cast<std::size_t>(i)))));
  }
}

}  // namespace

void addDemoFixtures(Inbox& inbox, Seconds base) {
  addOpenThread(inbox, base);
  addAppStartedThread(inbox, base);
  addHumanAgentThread(inbox, base);
  addClosedThread(inbox, base);
  addUnknownWindowThread(inbox, base);
  addAwkwardTextsThread(inbox, base);
  addLongThread(inbox, base);
}

void addOtherWorkspace(Inbox& inbox, Seconds base) {
  constexpr Account kShop{"ig", "instagram", "555", "harbor.bikes", true};
  for (int i = 0; i < 3; ++i) {
    Conversation* thread =
        openThread(inbox, kShop, std::to_string(1001 + i), "complete", base - days(i + 1));
    fillProfile(*thread, static_cast<std::size_t>(4 + i));
    inbox.addMessage(message(*thread, "mid.harbor-" + std::to_string(i), Direction::Inbound,
                             base - days(i + 1), "Do you repair e-bikes?"));
  }
}

}  // namespace gateway::seeding
