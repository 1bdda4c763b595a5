// The messages group: the feed (list, get).
#include "messages.hpp"

#include "app.hpp"
#include "errors.hpp"
#include "larkspan/client.hpp"
#include "shared.hpp"

namespace larkspan::cli {

// Turns an absent attachment list into an empty one, in place; a list that is already set, even an
// empty one, stays as it is.
void withAttachments(std::vector<Message>& messages) {
  for (auto& m : messages) {
    if (!m.Attachments) m.Attachments.emplace();
  }
}

// Joins the types in attachment order and keeps repeats: two images and a video give
// "image,image,video". An absent list and an empty one both give "-".
std::string mediaTypes(const Message& m) {
  if (!m.Attachments || m.Attachments->empty()) return "-";
  std::string types;
  for (const auto& a : *m.Attachments) types += (types.empty() ? "" : ",") + a.Type;
  return types;
}

// The order here must match the cells of messageRow, since headers and cells are paired by
// position alone. The vector is built on the first call and lives until the program ends, so the
// returned reference stays valid.
const std::vector<std::string>& messageHeaders() {
  static const std::vector<std::string> headers = {"ID",    "DIRECTION", "SENT_AT", "SENT_VIA",
                                                   "ACTOR", "MEDIA",     "TEXT"};
  return headers;
}

// One cell for each entry of messageHeaders, in the same order. Text is held to 60 characters: one
// of 61 shows its first 59 and "…", while one of exactly 60 stays whole.
std::vector<std::string> messageRow(const Message& m) {
  return {m.ID,
          m.Direction,
          fmtTime(m.SentAt),
          strOrDash(m.SentVia),
          strOrDash(m.ActorID),
          mediaTypes(m),
          truncate(strOrDash(m.Text), 60)};
}

// Only groups its two subcommands: it sets no run of its own.
std::unique_ptr<Command> app::messagesCommand() {
  auto c = std::make_unique<Command>();
  c->use = "messages";
  c->shortText = "Read the message feed";
  c->longText =
      "Read the workspace's message feed: every message of every conversation, in both\n"
      "directions, newest first (list), or one message by its platform id (get).";
  c->example =
      "  # The newest messages of the workspace\n"
      "  larkspan messages list\n"
      "\n"
      "  # One thread's inbound messages, as JSON\n"
      "  larkspan messages list --conversation 'ig#123#456' --direction inbound -o json";
  c->add(messagesListCommand());
  c->add(messagesGetCommand());
  return c;
}

std::unique_ptr<Command> app::messagesListCommand() {
  struct Flags {
    listOptions page;
    std::string conversation;
    std::string direction;
    bool includeTest = false;
  };
  // The flags are bound by address, and both parsing and run happen after this function has
  // returned. The run closure shares ownership of the struct, which keeps those addresses valid.
  auto f = std::make_shared<Flags>();
  auto c = std::make_unique<Command>();
  c->use = "list";
  c->shortText = "List messages, newest first";
  c->longText =
      "List the message feed of the whole workspace (GET /v1/messages), newest first.\n"
      "\n"
      "--conversation narrows it to one thread, and --direction to inbound (from the\n"
      "participant), outbound (sent through the API) or echo (sent from the Instagram or\n"
      "Messenger app). Rows written by test-scope keys appear only with --include-test. A\n"
      "filtered page may be short and still carry a next cursor: one page is printed, with\n"
      "next_cursor on standard error (table) or in the output (json, yaml); --all walks every\n"
      "page.";
  c->example =
      "  # The latest page\n"
      "  larkspan messages list\n"
      "\n"
      "  # Every inbound message of one thread, including test rows\n"
      "  larkspan messages list --all --conversation 'ig#123#456' --direction inbound "
      "--include-test";
  c->args = noArgs;
  f->page.bind(*c);
  c->flags().addString(&f->conversation, "conversation", 0, "", "restrict to one conversation id");
  c->flags().addString(&f->direction, "direction", 0, "",
                       "restrict to one direction: inbound, outbound or echo");
  c->flags().addBool(&f->includeTest, "include-test", 0, false,
                     "include rows written by test-scope keys");
  // Flag values are checked before a client is made, so a mistyped one is reported without asking
  // for a client at all.
  c->run = run([this, f](Command& cmd, const Args&) -> Err {
    if (Err e = f->page.validate()) return e;
    const std::string& d = f->direction;
    // Empty means no filter. The match is exact, so "Inbound" is refused.
    if (!d.empty() && d != "inbound" && d != "outbound" && d != "echo") {
      return usagef("--direction must be inbound, outbound or echo", {});
    }
    auto client = this->client();
    if (!client) return client.error();
    ListMessagesParams params;
    params.Limit = f->page.limit;
    params.Cursor = f->page.cursor;
    params.ConversationID = f->conversation;
    params.Direction = d;
    params.IncludeTest = f->includeTest;
    const MessagesService& service = (*client)->Messages;
    listShape<Message> shape{messageHeaders(), messageRow, [](const Message& m) { return m.ID; }};
    // Two ways to fetch with the same params: List for one page, All for the walk that --all asks
    // for. The lambdas hold service and params by reference, so both must outlive this call.
    return printPages(
        *this, f->page.all, shape, [&] { return service.List(cmd.context(), params); },
        [&] { return service.All(cmd.context(), params); },
        [](Message& m) {
          // The same filling as withAttachments, done for a single message.
          if (!m.Attachments) m.Attachments.emplace();
        });
  });
  return c;
}

std::unique_ptr<Command> app::messagesGetCommand() {
  // Shared with the run closure for the same reason as the list command's flags: addBool keeps a
  // bare pointer to it.
  auto includeTest = std::make_shared<bool>(false);
  auto c = std::make_unique<Command>();
  c->use = "get <id>";
  c->shortText = "Show one message by its platform id";
  c->longText =
      "Show one message (GET /v1/messages/<id>) by the platform's own message id (mid). A\n"
      "message written by a test-scope key is found only with --include-test. Each attachment\n"
      "shows as its own line with its type and Meta's link, which expires after a while: the\n"
      "gateway keeps no copy.";
  c->example =
      "  # One message\n"
      "  larkspan messages get 'mid.$cAAJsujCdyC'\n"
      "\n"
      "  # A message sent with a test key, as YAML\n"
      "  larkspan messages get 'mid.$cAAJsujCdyC' --include-test -o yaml";
  // The run closure reads args[0] unchecked and relies on this.
  c->args = exactArgs(1, {"<id>"});
  c->flags().addBool(includeTest.get(), "include-test", 0, false,
                     "include rows written by test-scope keys");
  c->run = run([this, includeTest](Command& cmd, const Args& args) -> Err {
    auto client = this->client();
    if (!client) return client.error();
    std::vector<CallOption> opts;
    if (*includeTest) opts.push_back(IncludeTest());
    auto got = (*client)->Messages.Get(cmd.context(), args[0], opts);
    if (!got) return got.error();
    // A reference into the result, so the attachments filled in next are also there when m is
    // encoded below.
    Message& m = *got;
    // Must come before the loop over *m.Attachments, because dereferencing an empty optional is
    // undefined.
    if (!m.Attachments) m.Attachments.emplace();
    recordView v;
    v.fields = {{"id", m.ID},
                {"direction", m.Direction},
                {"sent_at", fmtTime(m.SentAt)},
                {"sent_via", strOrDash(m.SentVia)},
                {"actor_id", strOrDash(m.ActorID)},
                {"text", strOrDash(m.Text)}};
    // Each attachment adds a row under the same key, after the fixed fields, so a message with
    // none has no such row. An image without a link reads "image -".
    for (const auto& a : *m.Attachments)
      v.fields.emplace_back("attachment", a.Type + " " + strOrDash(a.URL));
    v.quiet = m.ID;
    v.value = encodable(m);
    return emitRecord(v);
  });
  return c;
}

}  // namespace larkspan::cli
