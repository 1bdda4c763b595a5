// The conversations group: the inbox (list), one thread with its history (get), and erasing one
// person's data (erase).
#include "app.hpp"
#include "commands/messages.hpp"
#include "errors/errors.hpp"
#include "idcompletion.hpp"
#include "larkspan/client.hpp"
#include "registry.hpp"
#include "shared.hpp"

namespace larkspan::cli {

namespace {

// Shared by the list column and the `conversations get` row, so that a missing profile status
// looks the same in both.
std::string profileOrDash(const ParticipantProfileStatus& s) {
  return dashIfEmpty(s);
}

// The shape is a function-local static: it is built on the first call, and later calls return a
// reference to the same object. Callers may therefore keep the reference for the life of the
// program.
const listShape<Conversation>& conversationShape() {
  static const listShape<Conversation> shape{
      {"ID", "PLATFORM", "ACCOUNT", "PARTICIPANT", "PROFILE", "WINDOW", "CAN_REPLY", "HUMAN_AGENT",
       "UNANSWERED", "LAST_INBOUND", "LAST_MESSAGE"},
      [](const Conversation& c) -> std::vector<std::string> {
        // The eleven cells must stay in the order of the eleven headers above, since nothing but
        // position ties them together. The last message has its dash put in first and is then cut
        // to 40, while `conversations get` shows the text in full.
        return {c.ID,
                c.Platform,
                c.AccountHandle,
                strOrDash(c.ParticipantHandle),
                profileOrDash(c.ParticipantProfile),
                c.Window.State,
                boolStr(c.CanReply),
                boolStr(c.CanSendAsHumanAgent),
                boolStr(c.Unanswered),
                timeOrDash(c.LastInboundAt),
                truncate(strOrDash(c.LastMessageText), 40)};
      },
      [](const Conversation& c) { return c.ID; }};
  return shape;
}

// The first page of the inbox, each thread described by whom it is with.
std::vector<command::Candidate> conversationIds(const Context& ctx, const Client& client,
                                                const Args&) {
  std::vector<command::Candidate> out;
  ListConversationsParams params;
  params.Limit = kCompletionPageSize;
  // A failed request is not reported: the body is skipped and the list goes back empty, so
  // completion offers nothing instead of an error.
  if (auto page = client.Conversations.List(ctx, params)) {
    for (const auto& c : page->Items) {
      // An optional that holds an empty string counts as missing. With no username and a handle of
      // "", for example, both tests fail and the participant id is used. A username gets an "@" in
      // front, a handle is shown as it came.
      auto given = [](const std::optional<std::string>& s) { return s && !s->empty(); };
      std::string who = given(c.ParticipantUsername) ? "@" + *c.ParticipantUsername
                        : given(c.ParticipantHandle) ? *c.ParticipantHandle
                                                     : c.ParticipantID;
      out.push_back({c.ID, onPlatform(who, c.Platform)});
    }
  }
  return out;
}

// The seventeen rows of one conversation in `conversations get`.
std::vector<std::pair<std::string, std::string>> conversationFields(const Conversation& c) {
  // The order of the pairs here is the order of the rows handed to the record. Optional values go
  // through the dash helpers, so a row stays in place when its value is missing.
  return {{"id", c.ID},
          {"tenant", c.TenantID},
          {"platform", c.Platform},
          {"account", c.AccountHandle},
          {"participant_id", c.ParticipantID},
          {"participant_handle", strOrDash(c.ParticipantHandle)},
          {"participant_username", strOrDash(c.ParticipantUsername)},
          {"participant_picture", strOrDash(c.ParticipantPicture)},
          {"participant_profile", profileOrDash(c.ParticipantProfile)},
          {"window", c.Window.State},
          {"window_expires_at", timeOrDash(c.Window.ExpiresAt)},
          {"can_reply", boolStr(c.CanReply)},
          {"can_send_as_human_agent", boolStr(c.CanSendAsHumanAgent)},
          {"unanswered", boolStr(c.Unanswered)},
          {"last_inbound_at", timeOrDash(c.LastInboundAt)},
          {"last_outbound_at", timeOrDash(c.LastOutboundAt)},
          {"last_message_text", strOrDash(c.LastMessageText)}};
}

// What `conversations get` prints: the conversation and its thread, whose messages may arrive
// over many pages. They go to the output page by page and are held there (see listOutput), so
// that a long thread takes bounded memory and a walk that fails part-way prints nothing.
class threadOutput {
 public:
  // `next` is the cursor shown after the thread (empty after a whole walk).
  threadOutput(const app& a, const Conversation& conversation, std::string next)
      : app_(a), conversation_(conversation), next_(std::move(next)) {
    // The mode is settled once, here, and the other methods go by which pointer is set: table_ for
    // a table, doc_ for json or yaml, neither for quiet. Quiet is tested first, so it wins over
    // the output format.
    if (a.quiet) return;
    if (a.outputAs == outputFormat::table) {
      // The cursor is read from the member because the parameter of nearly the same name has
      // already been moved from by the time the body runs.
      table_ = std::make_unique<listOutput>(a, messageShape().headers, next_);
      return;
    }
    // The document is left half open on purpose. The "messages" key has no value yet: add()
    // supplies it by opening an array, or finish() writes null, and finish() also closes the
    // object. No other key may be written in between.
    doc_ = std::make_unique<spooledDocument>(a);
    Encoder& e = doc_->events();
    e.beginObject();
    e.key("conversation");
    encode(e, conversation_);
    e.key("messages");
  }

  // One page's messages, in the order received; none when the page had no list.
  void add(std::optional<std::vector<Message>>& messages) {
    // A missing list and an empty one differ. An empty list still opens the array below and ends
    // up as [], while a thread in which no page had a list ends up with null.
    if (!messages) return;
    // This comes before both branches, so table rows and encoded messages are made from the same
    // prepared list.
    withAttachments(*messages);
    if (table_) {
      for (const auto& m : *messages) table_->addRow(messageShape().row(m));
    } else if (doc_) {
      // The array is opened by the first page that has a list and is shared by later pages. Two
      // pages of 20 messages thus give one array of 40, not two arrays. Opening it again would
      // break the document.
      if (!listed_) doc_->events().beginArray();
      listed_ = true;
      for (const auto& m : *messages) encode(doc_->events(), m);
    }
  }

  // The walk's callback returns this after each page, so that an output failure is passed on at
  // that page and not only in finish(). Quiet mode has no output to fail and gives null, which
  // means success.
  Err error() const {
    if (table_) return table_->error();
    return doc_ ? doc_->error() : nullptr;
  }

  // Call this once, after the last add(). It closes the document that the constructor opened, or
  // prints the conversation followed by the table that was held back.
  Err finish() {
    if (doc_) {
      Encoder& e = doc_->events();
      if (listed_) {
        e.endArray();
      } else {  // as the answer had it: no list at all
        e.null();
      }
      e.key("next_cursor");
      // The cursor is written even when it is empty, so the key is present after a whole walk too,
      // as "".
      e.string(next_);
      e.endObject();
      return doc_->finish();
    }
    recordView record;
    record.quiet = conversation_.ID;
    // Without a table or a document this is quiet mode, and the record carries just the
    // conversation id. The rows are not built.
    if (!table_) return app_.emitRecord(record);
    // Errors from the held rows are looked at before the conversation is printed. In the other
    // order, a failed table would leave the conversation's fields on standard output by
    // themselves.
    if (Err e = table_->error()) return e;
    record.fields = conversationFields(conversation_);
    if (Err e = app_.emitRecord(record)) return e;
    // A thread with no messages and no cursor ends after the conversation's fields, with no blank
    // line or bare headers. An empty page that does have a next cursor goes on, since the table is
    // what was given that cursor.
    if (!table_->anyItems() && next_.empty()) return nullptr;
    if (Err e = app_.stdout_->write("\n")) return e;
    return table_->finish();
  }

 private:
  const app& app_;
  // A copy, not a reference: during a walk the conversation comes from a page that is lent to the
  // callback, while finish() needs it after the walk is over.
  Conversation conversation_;
  std::string next_;
  // At most one of these two pointers is set, and under quiet both stay null. Methods must test
  // them before use.
  std::unique_ptr<listOutput> table_;
  std::unique_ptr<spooledDocument> doc_;
  bool listed_ = false;  // a page carried a list of messages
};

std::unique_ptr<Command> conversationsListCommand(app& a) {
  // The options are shared because the command runs after this factory has returned. The flags are
  // bound to the object here and the run function gets its own share of it below.
  auto page = std::make_shared<listOptions>();
  auto c = std::make_unique<Command>();
  c->use = "list";
  c->shortText = "List conversations, most recently active first";
  c->longText =
      "List the inbox (GET /v1/conversations): live threads only, newest message in either\n"
      "direction first. Threads started from the Instagram or Messenger app itself are listed\n"
      "too, with LAST_INBOUND \"-\" and CAN_REPLY false.\n"
      "\n"
      "One page is printed, with next_cursor on standard error (table) or in the output (json,\n"
      "yaml); --all walks every page.";
  c->example =
      "  # The first page of the inbox\n"
      "  larkspan conversations list\n"
      "\n"
      "  # Every conversation id, one per line\n"
      "  larkspan conversations list --all --quiet";
  c->args = noArgs;
  page->bind(*c);
  // The template arguments choose the request parameters and the client member that serves the
  // list. The rows come from the same shape that sets the headers.
  c->run = pagedList<ListConversationsParams, &Client::Conversations>(a, page, conversationShape());
  return c;
}

std::unique_ptr<Command> conversationsGetCommand(app& a) {
  struct Flags {
    listOptions page;
    bool includeTest = false;
  };
  // The flags keep a plain pointer into this object. The run function captures the shared pointer
  // by value, which keeps that memory alive after the factory returns.
  auto f = std::make_shared<Flags>();
  auto c = std::make_unique<Command>();
  c->use = "get <id>";
  c->shortText = "Show one conversation and its recent messages";
  c->longText =
      "Show one conversation (GET /v1/conversations/<id>; the id is escaped for you) and a page\n"
      "of its messages, newest first. The table shows the conversation's fields, then its\n"
      "messages; json and yaml print {\"conversation\", \"messages\", \"next_cursor\"} with each\n"
      "message's attachments and Meta's links.\n"
      "\n"
      "--limit and --cursor read older messages, and --all the whole thread. --include-test adds\n"
      "rows written by test-scope keys.";
  c->example =
      "  # A thread and its latest messages\n"
      "  larkspan conversations get 'ig#123#456'\n"
      "\n"
      "  # The whole history, as YAML\n"
      "  larkspan conversations get 'ig#123#456' --all -o yaml";
  c->args = exactArgs(1, {"<id>"});
  c->completeArgs = completeIds(a, {conversationIds});
  f->page.bind(*c);
  c->flags().addBool(&f->includeTest, "include-test", 0, false,
                     "include rows written by test-scope keys");
  c->run = a.run([&a, f](Command& cmd, const Args& args) -> Err {
    // The paging flags are checked before a client is made, so a bad value fails without any
    // request.
    if (Err e = f->page.validate()) return e;
    auto client = a.client();
    if (!client) return client.error();
    // One list of options serves both branches, so the limit, the cursor and the test rows are
    // asked for in the same way with and without --all.
    std::vector<CallOption> base = {ThreadPage(f->page.limit, f->page.cursor)};
    if (f->includeTest) base.push_back(IncludeTest());
    // A reference into the client, which therefore has to stay in scope until the last call below
    // is done.
    const ConversationsService& service = (*client)->Conversations;
    if (f->page.all) {
      // The thread goes to the output a page at a time, so a long one is never held whole.
      std::unique_ptr<threadOutput> out;
      // The output is made on the first page, because the conversation it needs is not known
      // before then. Later pages only add messages. The cursor is given as empty since a whole
      // walk leaves nothing to continue from.
      Err e = service.WalkThread(cmd.context(), args[0], base, [&](ConversationDetail& page) {
        if (!out) out = std::make_unique<threadOutput>(a, page.Conversation, "");
        out->add(page.Messages);
        return out->error();
      });
      // Returning here destroys the output without finish(), and so drops whatever pages it was
      // holding.
      if (e) return e;
      return out->finish();
    }
    auto got = service.Get(cmd.context(), args[0], base);
    if (!got) return got.error();
    ConversationDetail& detail = *got;
    // The next cursor must be known at construction, because the table takes it there. The single
    // page then goes through the same steps as a walk of one page.
    threadOutput out(a, detail.Conversation, detail.NextCursor);
    out.add(detail.Messages);
    return out.finish();
  });
  return c;
}

// The order in the run function matters: the question comes first, then the client, then the
// request. A refusal or an error at either of the first two steps returns before anything is
// erased.
std::unique_ptr<Command> conversationsEraseCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "erase <id>";
  c->shortText = "Erase one person's data";
  c->longText =
      "Erase everything held about the person in one conversation (DELETE\n"
      "/v1/conversations/<id>): the conversation, its messages both ways, the stored profile,\n"
      "the delivered copies of its events on all endpoints, its send records and any upload\n"
      "still waiting for Meta. It prints counts, never content, and cannot be undone.\n"
      "\n"
      "At a terminal the command asks first; --yes skips the question, and with no terminal\n"
      "--yes is required. A big erasure that does not finish in about 15 seconds goes on in the\n"
      "background (done false): run the command again later, and it prints done true once\n"
      "nothing is left. An id of another workspace is conversation_not_found (exit 4).";
  c->example =
      "  # Erase after a confirmation at the terminal\n"
      "  larkspan conversations erase 'ig#123#456'\n"
      "\n"
      "  # In a script\n"
      "  larkspan conversations erase 'ig#123#456' --yes -o json";
  c->args = exactArgs(1, {"<id>"});
  c->completeArgs = completeIds(a, {conversationIds});
  c->run = a.run([&a](Command& cmd, const Args& args) -> Err {
    const std::string& id = args[0];
    // The id is repeated in the question so that the user can see which conversation is meant.
    // Whatever error comes back ends the command at once, and null lets it go on.
    if (Err e = a.confirmErase(
            cmd, "Erase everything held about the person in " + id + "? This cannot be undone.")) {
      return e;
    }
    auto client = a.client();
    if (!client) return client.error();
    auto r = (*client)->Conversations.Erase(cmd.context(), id);
    if (!r) return r.error();
    // Only a shorter name for the counts. It refers into the result, so it is valid as long as r
    // is.
    const ConversationErasure& n = r->Removed;
    recordView v;
    v.fields = {{"id", id},
                {"done", boolStr(r->Done)},
                {"conversation", itoa(n.Conversation)},
                {"profile", itoa(n.Profile)},
                {"messages", itoa(n.Messages)},
                {"markers", itoa(n.Markers)},
                {"deliveries", itoa(n.Deliveries)},
                {"send_records", itoa(n.SendRecords)},
                {"uploads", itoa(n.Uploads)},
                {"holds", itoa(n.Holds)}};
    // Quiet prints the id as the user typed it, not the counts, so a script that needs to know
    // whether the work is done has to read the structured output.
    v.quiet = id;
    // The structured value is the gateway's whole answer, so json and yaml do not depend on the
    // rows chosen above.
    v.value = encodable(*r);
    return a.emitRecord(v);
  });
  return c;
}

}  // namespace

void registerConversationsCommands(commandRegistry& r) {
  // The group is added with its name first, and the rest is filled in through the returned
  // reference.
  commandGroup& g = r.addGroup({.name = "conversations", .shortText = "Read the inbox"});
  g.overview = {
      {overviewSentence::api, 40, "reads the inbox and the message feed (conversations, messages)"},
      {overviewSentence::also, 30, "erases one person's data (conversations erase)"}};
  // These are the factories themselves, not commands. A new conversations command has to be named
  // here to become part of the group.
  g.commands = {conversationsListCommand, conversationsGetCommand, conversationsEraseCommand};
  g.longText =
      "Read the inbox: one conversation per participant and linked account.\n"
      "\n"
      "The gateway computes each thread's messaging window: open_24h (inside 24 hours of the\n"
      "participant's last message: reply allowed), human_agent_only (24 hours to 7 days: only a\n"
      "human-agent send) and closed (past 7 days). It also sets can_reply,\n"
      "can_send_as_human_agent and unanswered, and tracks the participant's profile lookup:\n"
      "pending (not run yet), complete (stored) or unavailable (Meta shared nothing).\n"
      "\n"
      "Conversation ids contain \"#\" separators: quote them in the shell.";
  g.example =
      "  # The inbox, most recently active first\n"
      "  larkspan conversations list\n"
      "\n"
      "  # One thread with its whole history, as JSON\n"
      "  larkspan conversations get 'ig#123#456' --all -o json";
}

}  // namespace larkspan::cli
