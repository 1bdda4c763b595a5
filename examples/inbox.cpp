// A client of the installed library: lists the workspace's newest conversations and replies to
// the newest one that can be answered now (or to the conversation named as the first argument).
//
//   LARKSPAN_API_KEY=... [LARKSPAN_BASE_URL=http://127.0.0.1:8080] inbox [conversation-id]
//
// Text from the gateway (names, messages) is printed quoted, so that it cannot steer the
// terminal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "larkspan/client.hpp"
#include "larkspan/conversations.hpp"
#include "larkspan/messages.hpp"
#include "larkspan/timetext.hpp"

namespace {

int fail(const char* what, const larkspan::Err& err) {
  std::fprintf(stderr, "inbox: %s: %s\n", what, err.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* key = std::getenv("LARKSPAN_API_KEY");
  if (!key || !*key) {
    std::fputs("inbox: set LARKSPAN_API_KEY to a workspace key\n", stderr);
    return 2;
  }
  std::vector<larkspan::Option> options;
  if (const char* url = std::getenv("LARKSPAN_BASE_URL"); url && *url) {
    options.push_back(larkspan::WithBaseURL(url));
  }
  auto client = larkspan::Client::New(key, std::move(options));
  if (!client) return fail("client", client.error());
  larkspan::Context ctx = larkspan::Context::background().withTimeout(std::chrono::seconds(30));

  // The inbox comes most recently active first.
  larkspan::ListConversationsParams newest;
  newest.Limit = 5;
  auto page = (*client)->Conversations.List(ctx, newest);
  if (!page) return fail("list conversations", page.error());
  if (page->Items.empty()) {
    std::puts("no conversations");
    return 0;
  }
  for (const larkspan::Conversation& c : page->Items) {
    std::string when = c.LastInboundAt ? larkspan::formatRFC3339UTC(*c.LastInboundAt) : "-";
    std::printf("%s  %-9s  %-20s  %s  %s\n", c.ID.c_str(), c.Platform.c_str(), when.c_str(),
                larkspan::quote(c.ParticipantUsername.value_or(c.ParticipantID)).c_str(),
                larkspan::quote(c.LastMessageText.value_or("")).c_str());
  }

  larkspan::ReplyParams reply;
  if (argc > 1) {
    reply.ConversationID = argv[1];
  } else {
    // Meta takes a reply only inside the window that the participant's last message opened.
    for (const larkspan::Conversation& c : page->Items) {
      if (c.CanReply) {
        reply.ConversationID = c.ID;
        break;
      }
    }
    if (reply.ConversationID.empty()) {
      std::puts("no conversation among these can be answered now");
      return 0;
    }
  }
  reply.Text = "Thanks for writing, we are looking into it.";
  auto sent = (*client)->Messages.Reply(ctx, reply);
  if (!sent) return fail("reply", sent.error());
  std::printf("replied to %s: %s\n", reply.ConversationID.c_str(), sent->PlatformMessageID.c_str());
  return 0;
}
