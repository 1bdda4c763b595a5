// The messages group: the feed (list, get) and the sends (reply, react, human-agent).
#include "commands/messages.hpp"

#include "app.hpp"
#include "commands/sending.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "larkspan/private/send_shape.hpp"
#include "larkspan/private/text.hpp"
#include "output/safetext.hpp"
#include "registry.hpp"
#include "shared.hpp"

namespace larkspan::cli {

// Builds the messages commands, each from a factory whose run lambda holds the app by reference
// and its flags, if it has them, through a shared pointer. The feed commands fetch messages, turn
// absent attachment lists into empty ones and hand the result to the shared printers. Reply and
// human-agent both pass through prepareSend, which checks the flags, makes the client and uploads
// local files before the message itself is requested. Human-agent gets a hold back and either
// prints it and stops, or prints the link, waits, and prints the id of the sent message.
void withAttachments(Message& m) {
  if (!m.Attachments) m.Attachments.emplace();
}

void withAttachments(std::vector<Message>& messages) {
  for (auto& m : messages) withAttachments(m);
}

std::string mediaTypes(const Message& m) {
  if (!m.Attachments || m.Attachments->empty()) return "-";
  std::string types;
  // The comma goes in only once something has been written, so two images give "image,image".
  // Repeated types are kept, one for each attachment.
  for (const auto& a : *m.Attachments) types += (types.empty() ? "" : ",") + a.Type;
  return types;
}

const listShape<Message>& messageShape() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const listShape<Message> shape{
      {"ID", "DIRECTION", "SENT_AT", "SENT_VIA", "ACTOR", "MEDIA", "TEXT"},
      [](const Message& m) -> std::vector<std::string> {
        // The cells stand in the order of the headers above, so a new column needs an entry at the
        // same position in both lists. Only the text is cut, at 60.
        return {m.ID,
                m.Direction,
                fmtTime(m.SentAt),
                strOrDash(m.SentVia),
                strOrDash(m.ActorID),
                mediaTypes(m),
                truncate(strOrDash(m.Text), 60)};
      },
      [](const Message& m) { return m.ID; }};
  return shape;
}

namespace {

using namespace std::chrono_literals;

// The default --wait-timeout of human-agent, longer than kUploadWait because a person has to act
// within it. That flag's help text spells out 15m, so the two must change together.
constexpr Duration kHoldWait = 15min;

// One message for each malformed --attachment value: no "=", nothing before or after it, or an "@"
// with no path behind it.
Err attachmentFormError() {
  return usagef(
      "--attachment must be <type>=<url> or <type>=@<file>, for example "
      "image=https://example.com/photo.png or image=@./a.png",
      {});
}

// The flags that reply and human-agent share.
struct sendFlags {
  std::string conversation, text, replyTo;
  std::vector<std::string> attachments;
  Duration waitTimeout{};

  // Registers the flags by the address of this object's members, which parsing fills in later. The
  // object must therefore stay where it is until the command has run; both callers keep it behind
  // a shared pointer that the run lambda also holds.
  void bind(Command& c, Duration defaultWait, std::string waitHelp) {
    auto& fl = c.flags();
    fl.addString(&conversation, "conversation", 0, "", "conversation id (required)");
    fl.addString(&text, "text", 0, "", "message text");
    fl.addString(&replyTo, "reply-to", 0, "", "platform message id to reply to");
    fl.addStringArray(&attachments, "attachment", 0, {},
                      "attachment as <type>=<url>, or <type>=@<file> to upload a file first; in "
                      "place of --text; repeat for up to 10 images");
    fl.addDuration(&waitTimeout, "wait-timeout", 0, defaultWait, std::move(waitHelp));
  }
};

}  // namespace

Result<parsedAttachments> parseAttachments(const std::vector<std::string>& values) {
  parsedAttachments out;
  for (const auto& value : values) {
    auto eq = value.find('=');
    if (eq == std::string::npos) return fail(attachmentFormError());
    std::string_view type = trimSpaceView(std::string_view(value).substr(0, eq));
    std::string_view rest = trimSpaceView(std::string_view(value).substr(eq + 1));
    // Tested after trimming, so a value such as "image= " is refused just like "image=".
    if (type.empty() || rest.empty() || rest == "@") return fail(attachmentFormError());
    Attachment a;
    a.Type = std::string(type);
    // A leading "@" marks a local file. From image=@./a.png the type is "image" and the path
    // "./a.png", and the URL stays unset; uploadLocal fills in the attachment id later.
    if (rest.front() == '@') {
      // A link's type is the gateway's to judge; a file's decides how it is uploaded.
      if (!validAttachmentType(type)) {
        return fail(
            usagef("--attachment %s: the type must be image, video, audio or file", {value}));
      }
      out.paths.emplace_back(rest.substr(1));
    } else {
      a.URL = std::string(rest);
      // The empty path keeps both lists the same length, since uploadLocal pairs them by index. A
      // link followed by image=@b.png gives the paths "" and "b.png".
      out.paths.emplace_back();
    }
    out.attachments.push_back(std::move(a));
  }
  return out;
}

// The rule itself is decided by sendShapeOf; this turns its verdict into a usage error worded in
// terms of the flags, or null when the shape is fine.
Err checkSendShape(std::string_view text, const std::vector<Attachment>& attachments) {
  switch (sendShapeOf(text, attachments)) {
    case sendShape::ok:
      return nullptr;
    case sendShape::empty:
      return usagef("--text or --attachment is required", {});
    case sendShape::textAndMedia:
      return usagef(
          "use --text or --attachment, not both: a message carries text or media, so send the "
          "text and the media as two messages",
          {});
    case sendShape::mixedMedia:
      return usagef(
          "only images can go together in one message: send each video, audio or file as its "
          "own message",
          {});
    case sendShape::tooMany:
      return usagef("one message takes at most %d images", {kMaxAttachments});
  }
  // Each case above returns, so only a sendShape value that the switch does not name gets here,
  // and it would count as fine. A new enumerator needs its own case.
  return nullptr;
}

namespace {

// Walks both lists in step and writes each uploaded file's id into its attachment, in place, so
// the order the user gave is kept. It stops at the first failure, and files uploaded before that
// are not taken back.
Err uploadLocal(const app& a, const Context& ctx, const Client& client,
                const std::string& conversation, std::vector<Attachment>& attachments,
                const std::vector<std::string>& paths, Duration limit) {
  for (std::size_t i = 0; i < attachments.size() && i < paths.size(); ++i) {
    // An empty path means a link, which goes out with its URL and needs no upload.
    if (paths[i].empty()) continue;
    UploadParams params;
    params.ConversationID = conversation;
    params.Path = paths[i];
    params.Type = attachments[i].Type;
    // Each upload gets the whole limit rather than a share of what is left: with 2m and three
    // files, the waits may add up to 6 minutes.
    params.WaitTimeout = limit;
    auto done = uploadFile(a, ctx, client, params);
    if (!done) return done.error();
    attachments[i].AttachmentID = done->ID;
  }
  return nullptr;
}

// What a send has ready once its flags passed and its files are uploaded.
struct outgoing {
  // Owned here, so the struct must outlive each request made through the client. Human-agent keeps
  // a reference into it until its wait is over.
  std::unique_ptr<Client> client;
  std::vector<Attachment> attachments;  // each file's replaced by its attachment id
};

// The checks and uploads before reply or human-agent sends: the conversation, the attachments,
// the wait limit and the message's shape are checked before any request, then the client is
// made and the local files are uploaded, one after another.
Result<outgoing> prepareSend(const app& a, Command& cmd, const sendFlags& s) {
  if (s.conversation.empty()) return fail(usagef("--conversation is required", {}));
  auto parsed = parseAttachments(s.attachments);
  if (!parsed) return fail(parsed.error());
  // An Err is null on success, so the body of such an if runs only on failure.
  if (Err e = checkWaitTimeout(s.waitTimeout)) return fail(e);
  // Files have no attachment id yet at this point and count by their type alone. That lets eleven
  // images be refused before the first one is uploaded.
  if (Err e = checkSendShape(s.text, parsed->attachments)) return fail(e);
  auto client = a.client();
  if (!client) return fail(client.error());
  // Changes parsed->attachments in place, so the move into the result below has to come after it.
  if (Err e = uploadLocal(a, cmd.context(), **client, s.conversation, parsed->attachments,
                          parsed->paths, s.waitTimeout)) {
    return fail(e);
  }
  return outgoing{std::move(*client), std::move(parsed->attachments)};
}

// A message that went out (a reply, or a held message once sent): its platform id.
template <class Sent>
recordView sentView(const Sent& sent) {
  // Works for whatever type has a PlatformMessageID: reply passes a SendResult, sentHold a Hold.
  // The fields are for the table, quiet is for --quiet, and value is for json and yaml.
  return {.fields = {{"platform_message_id", sent.PlatformMessageID}},
          .quiet = sent.PlatformMessageID,
          .value = encodable(sent)};
}

// Returns true only when the browser was really started, which decides whether the callers say so.
// Both print the link before calling this, so a false return loses nothing.
bool openHold(const app& a, Command& cmd, const Hold& hold, bool wanted) {
  if (!wanted || hold.VerifyURL.empty()) return false;
  // Needs both standard input and standard output to qualify, so a piped or scripted run does not
  // launch a browser.
  if (!canOpenBrowser(cmd.in(), *a.stdout_)) return false;
  // A browser that fails to start does not fail the command. The note goes to standard error,
  // which leaves standard output to the link and the records.
  if (Err e = openBrowser(hold.VerifyURL)) {
    (void)a.stderr_->write(
        visibleControls(format("Could not open a browser (%v). Open the link yourself.", {e}),
                        false) +
        "\n");
    return false;
  }
  return true;
}

// Shows the link before the wait starts, because the message is sent only after someone has opened
// it. Quiet is tested first and so wins over the output format. A null return means the caller may
// go on to wait.
Err announceHold(const app& a, Command& cmd, const Hold& hold, bool wanted, Duration limit) {
  if (a.quiet) {
    // Always a line, empty when the hold has no link: a script reads the link and then the id,
    // and must not take the id for the link.
    std::string line;
    appendVisible(line, hold.VerifyURL, false);
    line += '\n';
    (void)a.stdout_->write(line);
  } else if (a.outputAs != outputFormat::table) {
    // The whole hold is written now, and sentHold writes a second document once the message is
    // out, so a reader of json or yaml must expect two.
    if (Err e = a.emitStructured(encodable(hold))) return e;
  } else {
    // The link starts where the value of the platform_message_id row printed later starts.
    std::string label = a.color ? "\033[1mverify_url\033[0m" : "verify_url";
    // Plain spaces do the aligning: platform_message_id has 19 characters and verify_url 10, which
    // makes 9, and 2 more are the gap between the columns. The padding is added outside the label,
    // so the colour codes do not shift it.
    if (Err e = a.stdout_->write(label + std::string(9 + 2, ' ') +
                                 visibleControls(hold.VerifyURL, false) + "\n")) {
      return e;
    }
  }
  // Comes after the link is written, so the user has it even when no browser opens.
  bool opened = openHold(a, cmd, hold, wanted);
  // These hints are for a person reading the table. They go to standard error and are left out for
  // quiet, json and yaml.
  if (!a.quiet && a.outputAs == outputFormat::table) {
    std::string note;
    if (opened) note += "Opened the link in your browser.\n";
    note += "Pass the check at the link to send the message. Waiting up to " +
            formatDuration(limit) + "...\n";
    (void)a.stderr_->write(note);
  }
  return nullptr;
}

// The --no-wait ending: prints the hold as one record and returns without asking whether the
// message was sent.
Err heldOnly(const app& a, Command& cmd, const Hold& hold, bool wanted) {
  recordView v;
  v.fields = {{"id", hold.ID},
              {"status", hold.Status},
              {"expires_at", fmtTime(hold.ExpiresAt)},
              {"verify_url", hold.VerifyURL}};
  // Quiet gives the link here and not the hold's id, since the link is what has to be passed on to
  // the person who typed the message.
  v.quiet = hold.VerifyURL;
  v.value = encodable(hold);
  if (Err e = a.emitRecord(v)) return e;
  // Leaving out the wait does not leave out the browser; only --no-open, or a run outside a
  // terminal, does that.
  bool opened = openHold(a, cmd, hold, wanted);
  if (!a.quiet && a.outputAs == outputFormat::table) {
    std::string note;
    if (opened) note += "Opened the link in your browser.\n";
    note += "Pass the check at the link before expires_at to send the message.\n";
    (void)a.stderr_->write(note);
  }
  return nullptr;
}

// Runs after announceHold, so its record is the second thing on standard output: with --quiet the
// id follows the link, and in a table its value lines up under the link.
Err sentHold(const app& a, const Hold& hold) {
  // Two YAML documents on one stream need a separator; two JSON documents simply follow.
  if (!a.quiet && a.outputAs == outputFormat::yaml) {
    if (Err e = a.stdout_->write("---\n")) return e;
  }
  return a.emitRecord(sentView(hold));
}

std::unique_ptr<Command> messagesListCommand(app& a) {
  struct Flags {
    listOptions page;
    std::string conversation;
    std::string direction;
    bool includeTest = false;
  };
  // The flag parser writes through raw pointers after this factory has returned, so the flags live
  // on the heap and the run lambda's copy of the pointer keeps them alive.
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
  c->run = a.run([&a, f](Command& cmd, const Args&) -> Err {
    if (Err e = f->page.validate()) return e;
    const std::string& d = f->direction;
    // An empty direction means no filter. The comparison is exact, so "Inbound" is refused, and
    // this happens before a client is made.
    if (!d.empty() && d != "inbound" && d != "outbound" && d != "echo") {
      return usagef("--direction must be inbound, outbound or echo", {});
    }
    auto client = a.client();
    if (!client) return client.error();
    auto params = f->page.params<ListMessagesParams>();
    params.ConversationID = f->conversation;
    params.Direction = d;
    params.IncludeTest = f->includeTest;
    // Refers into the client held by this lambda, as do the callbacks below, which capture by
    // reference. They must not be kept beyond this call.
    const MessagesService& service = (*client)->Messages;
    // Gets both ways of fetching: List for a single page and All for walking every page, with
    // --all choosing between them. Both use the same params, so the filters apply either way.
    return printPages(
        a, f->page.all, messageShape(), [&] { return service.List(cmd.context(), params); },
        [&] { return service.All(cmd.context(), params); },
        [](Message& m) {
          withAttachments(m);
          return true;
        });
  });
  return c;
}

std::unique_ptr<Command> messagesGetCommand(app& a) {
  // On the heap for the same reason as the other commands' flags: parsing writes to it after this
  // function has returned.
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
  c->args = exactArgs(1, {"<id>"});
  c->flags().addBool(includeTest.get(), "include-test", 0, false,
                     "include rows written by test-scope keys");
  c->run = a.runWithClient(
      [&a, includeTest](Command& cmd, const Args& args, const Client& client) -> Err {
        std::vector<CallOption> opts;
        if (*includeTest) opts.push_back(IncludeTest());
        // args[0] exists because exactArgs(1) is set on the command.
        auto got = client.Messages.Get(cmd.context(), args[0], opts);
        // Must come before emitResult: the view below loops over *m.Attachments without testing
        // it, and an absent list would be undefined behaviour there. A failed Get is skipped here
        // and reported by emitResult.
        if (got) withAttachments(*got);
        return emitResult(a, got, [](const Message& m) {
          recordView v{.fields = {{"id", m.ID},
                                  {"direction", m.Direction},
                                  {"sent_at", fmtTime(m.SentAt)},
                                  {"sent_via", strOrDash(m.SentVia)},
                                  {"actor_id", strOrDash(m.ActorID)},
                                  {"text", strOrDash(m.Text)}},
                       .quiet = m.ID,
                       .value = encodable(m)};
          for (const auto& att : *m.Attachments) {
            v.fields.emplace_back("attachment", att.Type + " " + strOrDash(att.URL));
          }
          return v;
        });
      });
  return c;
}

std::unique_ptr<Command> messagesReplyCommand(app& a) {
  auto f = std::make_shared<sendFlags>();
  auto c = std::make_unique<Command>();
  c->use = "reply";
  c->shortText = "Send a reply inside the 24 hour window";
  c->longText =
      "Send a reply (POST /v1/messages/reply). A message carries text or attachments, not both.\n"
      "\n"
      "An attachment is <type>=<url> or <type>=@<file>, with the type image, video, audio or\n"
      "file. Meta fetches a link itself, so it must be public https. @ names a file on your\n"
      "computer: it is uploaded first, waited for up to --wait-timeout, then sent by its\n"
      "attachment id. Up to 10 images go in one message; a video, audio or file goes alone.\n"
      "\n"
      "Outside the 24 hour window the gateway refuses with window_closed (exit 6); the\n"
      "conversation's can_send_as_human_agent tells when messages human-agent applies. A reply\n"
      "is never sent twice: when the connection is lost after it went out, the command exits 10\n"
      "and the message may have been sent.";
  c->example =
      "  # A text reply\n"
      "  larkspan messages reply --conversation 'ig#123#456' --text 'Thanks, we are on it'\n"
      "\n"
      "  # Two pictures, one by link and one from this computer\n"
      "  larkspan messages reply --conversation 'ig#123#456' \\\n"
      "    --attachment image=https://example.com/menu.png --attachment image=@./hours.png";
  c->args = noArgs;
  f->bind(*c, kUploadWait, "how long to wait for Meta to have an uploaded file, such as 90s or 5m");
  c->run = a.run([&a, f](Command& cmd, const Args&) -> Err {
    // From here on the flags are checked and each local file has its attachment id, so what is
    // left is a single request.
    auto ready = prepareSend(a, cmd, *f);
    if (!ready) return ready.error();
    ReplyParams params;
    params.ConversationID = f->conversation;
    params.Text = f->text;
    // Takes only the attachments out of ready; its client is still needed for the request below.
    params.Attachments = std::move(ready->attachments);
    params.ReplyTo = f->replyTo;
    // A failed Reply goes into emitResult as it is, with no check here. The template argument is
    // spelled out because a bare template name cannot be deduced as a callable.
    return emitResult(a, ready->client->Messages.Reply(cmd.context(), params),
                      sentView<SendResult>);
  });
  return c;
}

std::unique_ptr<Command> messagesReactCommand(app& a) {
  struct Flags {
    std::string conversation, message, emoji;
    bool remove = false;
  };
  auto f = std::make_shared<Flags>();
  auto c = std::make_unique<Command>();
  c->use = "react";
  c->shortText = "React to a message, or take the reaction back";
  c->longText =
      "React to a message as the account (POST /v1/messages/react) with --emoji. A message\n"
      "takes one reaction from the account: a new one replaces the old, and --remove takes it\n"
      "back.\n"
      "\n"
      "The 24 hour window and the send budget apply as on a reply (window_closed, exit 6). A\n"
      "message that is not in the conversation is message_not_found (exit 4). No webhook event\n"
      "follows a reaction.";
  c->example =
      "  # React with a heart\n"
      "  larkspan messages react --conversation 'ig#123#456' --message mid.abc --emoji '❤'\n"
      "\n"
      "  # Take the reaction back\n"
      "  larkspan messages react --conversation 'ig#123#456' --message mid.abc --remove";
  c->args = noArgs;
  auto& fl = c->flags();
  fl.addString(&f->conversation, "conversation", 0, "", "conversation id (required)");
  fl.addString(&f->message, "message", 0, "", "id of the message to react to (required)");
  fl.addString(&f->emoji, "emoji", 0, "", "the emoji to react with");
  fl.addBool(&f->remove, "remove", 0, false, "take the account's reaction back");
  c->run = a.run([&a, f](Command& cmd, const Args&) -> Err {
    if (f->conversation.empty()) return usagef("--conversation is required", {});
    if (f->message.empty()) return usagef("--message is required", {});
    // True when both or neither are given. With no emoji and no --remove it compares true with
    // true, with both it compares false with false, and each is refused; exactly one of them makes
    // the sides differ.
    if (f->emoji.empty() == !f->remove) return usagef("pass --emoji or --remove, not both", {});
    auto client = a.client();
    if (!client) return client.error();
    ReactParams params;
    params.ConversationID = f->conversation;
    params.MessageID = f->message;
    // Left unset for --remove. The absent emoji is the only thing in the params that tells taking
    // a reaction back from setting one.
    if (!f->remove) params.Emoji = f->emoji;
    return emitResult(a, (*client)->Messages.React(cmd.context(), params), [](const auto& r) {
      return recordView{.fields = {{"message_id", r.MessageID}, {"emoji", r.Emoji.value_or("")}},
                        .quiet = r.MessageID,
                        .value = encodable(r)};
    });
  });
  return c;
}

std::unique_ptr<Command> messagesHumanAgentCommand(app& a) {
  struct Flags {
    sendFlags send;
    std::string actor;
    bool noOpen = false, noWait = false;
  };
  auto f = std::make_shared<Flags>();
  auto c = std::make_unique<Command>();
  c->use = "human-agent";
  c->shortText = "Send a human-typed message in the 24 hour to 7 day window";
  c->longText =
      "Send a message that a person typed (POST /v1/messages/human-agent), from 24 hours to 7\n"
      "days after the participant's last message. --actor names the human who wrote it\n"
      "(missing_actor, exit 6, without it); past 7 days the gateway answers\n"
      "human_agent_unavailable (exit 6). Text and attachments go as on a reply.\n"
      "\n"
      "The gateway holds the message and answers with a link: the person who typed the message\n"
      "opens it and passes a check in the browser, and only then is the message sent. The check\n"
      "raises the cost of sending by script; it is no proof that a person is there. The link\n"
      "carries a one-time secret: give it only to the person who typed the message.\n"
      "\n"
      "The command prints verify_url, opens it in your browser when both standard input and\n"
      "standard output are terminals (not with --no-open), and waits up to --wait-timeout for\n"
      "the message to be sent, then prints its platform_message_id. With --no-wait it prints\n"
      "the hold and exits 0 at once. A hold that fails exits by its code, one that expires\n"
      "exits 8 (hold_expired), and a wait that runs out exits 10 while the hold goes on until\n"
      "it expires.";
  c->example =
      "  # Send, open the check in the browser, and wait for it\n"
      "  larkspan messages human-agent --conversation 'ig#123#456' --actor agent_mira \\\n"
      "    --text 'Sorry for the wait: your order shipped today'\n"
      "\n"
      "  # Only print the link, for the person who typed the message\n"
      "  larkspan messages human-agent --conversation 'ig#123#456' --actor agent_mira \\\n"
      "    --text 'Your refund is on its way' --no-wait -q";
  c->args = noArgs;
  f->send.bind(*c, kHoldWait,
               "how long to wait, such as 90s or 5m. One limit covers both waits here: for Meta "
               "to have an uploaded file, and for the held message to be sent. The default here "
               "is 15m, as long as a hold waits; attachments upload and messages reply default "
               "to 2m");
  auto& fl = c->flags();
  fl.addString(&f->actor, "actor", 0, "", "id of the human who wrote the message (required)");
  fl.addBool(&f->noOpen, "no-open", 0, false, "print verify_url but do not open it in a browser");
  fl.addBool(&f->noWait, "no-wait", 0, false,
             "print the hold and exit at once, without waiting for the message to be sent");
  c->run = a.run([&a, f](Command& cmd, const Args&) -> Err {
    sendFlags& s = f->send;
    // prepareSend checks this too. Testing it here first means that a command line lacking both
    // flags is told about the conversation before the actor.
    if (s.conversation.empty()) return usagef("--conversation is required", {});
    // Has to precede prepareSend, which uploads files: a missing actor should not cost an upload.
    if (f->actor.empty()) {
      return usagef("--actor is required: name the human who wrote the message", {});
    }
    auto ready = prepareSend(a, cmd, s);
    if (!ready) return ready.error();
    // Borrowed from ready, which stays in scope until the wait below has ended.
    const Client& client = *ready->client;
    HumanAgentParams params;
    params.ConversationID = s.conversation;
    params.Text = s.text;
    params.ActorID = f->actor;
    params.Attachments = std::move(ready->attachments);
    params.ReplyTo = s.replyTo;
    // Success means the gateway holds the message, not that it was sent. The hold carries the link
    // to show and the id to wait on.
    auto hold = client.Messages.SendAsHumanAgent(cmd.context(), params);
    if (!hold) return hold.error();
    const bool wanted = !f->noOpen;
    if (f->noWait) return heldOnly(a, cmd, *hold, wanted);
    // An output error ends the command here without waiting, although the hold has already been
    // made.
    if (Err e = announceHold(a, cmd, *hold, wanted, s.waitTimeout)) return e;
    // The same limit starts anew here; time spent on uploads is not taken off. The result is again
    // a Hold, now with the platform message id that sentHold prints.
    auto sent = client.Messages.WaitForHold(cmd.context(), hold->ID, s.waitTimeout);
    if (!sent) return waitRanOut(sent.error(), s.waitTimeout);
    return sentHold(a, *sent);
  });
  return c;
}

}  // namespace

void registerMessagesCommands(commandRegistry& r) {
  // A reference to the group that addGroup returns, so the assignments below fill in the
  // registered group itself and not a copy.
  commandGroup& g =
      r.addGroup({.name = "messages", .shortText = "Read the message feed and send replies"});
  g.overview = {
      {overviewSentence::api, 50,
       "replies, reacts and sends human-agent messages (messages reply, react, human-agent)"}};
  // Stores the factories, not finished commands: no Command or flag storage is made by this
  // assignment. A new messages command needs its factory added here to be reachable.
  g.commands = {messagesListCommand, messagesGetCommand, messagesReplyCommand, messagesReactCommand,
                messagesHumanAgentCommand};
  g.longText =
      "Read the workspace's message feed: every message of every conversation, in both\n"
      "directions, newest first (list), or one message by its platform id (get); and send.\n"
      "\n"
      "There are exactly two send paths and no generic send. reply works inside the 24 hour\n"
      "window after the participant's last message. human-agent works from 24 hours to 7 days\n"
      "after it, must name the human who wrote the message with --actor, and is held until that\n"
      "person passes a check at a link. Past 7 days nothing can be sent. The gateway enforces\n"
      "this and answers window_closed, human_agent_unavailable or missing_actor (exit 6).";
  g.example =
      "  # The newest messages of the workspace\n"
      "  larkspan messages list\n"
      "\n"
      "  # One thread's inbound messages, as JSON\n"
      "  larkspan messages list --conversation 'ig#123#456' --direction inbound -o json";
}

}  // namespace larkspan::cli
