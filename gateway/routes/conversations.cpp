// The inbox: the list of threads, one thread with its history, and erasing one person's data.
#include "gateway/framework/params.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/model/paging.hpp"
#include "gateway/routes/inbox_json.hpp"
#include "gateway/routes/sends.hpp"

namespace gateway {
namespace {

Reply notFound(const std::string& id) {
  return fail(404, "conversation_not_found",
              "no conversation " + quotedId(id) + " in this workspace");
}

Reply listConversations(const State& state, const Call& call) {
  return state.store.read([&](const StoreData& data) -> Reply {
    auto query = listQuery(call, data, state.cursors, CursorList::Inbox);
    if (!query) return query.error();
    const Inbox& inbox = data.inbox(query->workspace);
    Page<Conversation> page = takePage(inbox.byActivity(), query->start, query->limit,
                                       [](const Conversation&) { return true; });
    // One reading of the clock serves the whole page, so its rows are not judged against different
    // times.
    Seconds now = state.now();
    JsonWriter out = call.writer();
    out.beginObject().key("conversations").beginArray();
    for (const Conversation* conversation : page.rows) {
      writeConversation(out, *conversation, query->workspace, now);
    }
    out.endArray();
    out.key("next_cursor").string(nextCursor(state.cursors, CursorList::Inbox, *query, page.next));
    return okText(out.endObject().take());
  });
}

// One thread and a page of its messages, newest first; older pages follow the cursor.
Reply getConversation(const State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return state.store.read([&](const StoreData& data) -> Reply {
    // Parsed before listQuery because the flag goes into the filter text handed to it. That text
    // is made from the parsed value, so spellings that parse alike give the same one.
    auto includeTest = flagParam(call, "include_test");
    if (!includeTest) return includeTest.error();
    auto query = listQuery(call, data, state.cursors, CursorList::Thread, id,
                           *includeTest ? "include_test=true" : "include_test=false");
    if (!query) return query.error();
    // The lookup stays within the workspace that listQuery settled on, so the id of another
    // workspace's thread gets the same 404 as an unknown one.
    const Conversation* conversation = data.inbox(query->workspace).conversation(id);
    if (!conversation) return notFound(id);
    // The filter runs inside takePage, so test messages that were not asked for never reach
    // page.rows.
    Page<Message> page =
        takePage(conversation->thread, query->start, query->limit,
                 [&](const Message& message) { return *includeTest || !message.testScope; });
    JsonWriter out = call.writer();
    out.beginObject().key("conversation");
    writeConversation(out, *conversation, query->workspace, state.now());
    out.key("messages").beginArray();
    for (const Message* message : page.rows) writeMessage(out, *message);
    out.endArray();
    out.key("next_cursor").string(nextCursor(state.cursors, CursorList::Thread, *query, page.next));
    return okText(out.endObject().take());
  });
}

// Erases in the inbox first and in the outbox second, then answers with the counts of both. `done`
// comes straight from the inbox's erase: a client that reads false has to call again to finish the
// erasure.
Reply eraseConversation(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return inWorkspace(state.store, call, [&](StoreData& data, const std::string& workspace) {
    auto inbox = data.inboxes.find(workspace);
    // A workspace without an inbox and an id that erase does not know end alike, before
    // eraseOutbox has touched anything.
    if (inbox == data.inboxes.end()) return notFound(id);
    std::optional<ErasureResult> result = inbox->second.erase(id);
    if (!result) return notFound(id);
    // Uploads and held messages go with the first call; a later one finds none left.
    OutboxErasure outbox = eraseOutbox(data, workspace, id);
    // A reference into `result`, so the outbox counts are added to what the inbox reported: 2
    // uploads there and 3 here are answered as 5.
    ErasureCounts& removed = result->removed;
    removed.uploads += outbox.uploads;
    removed.holds += outbox.holds;
    JsonWriter out = call.writer();
    out.beginObject().key("done").boolean(result->done).key("removed").beginObject();
    out.key("conversation").number(removed.conversation);
    out.key("profile").number(removed.profile);
    out.key("messages").number(removed.messages);
    out.key("markers").number(removed.markers);
    out.key("deliveries").number(removed.deliveries);
    out.key("send_records").number(removed.sendRecords);
    out.key("uploads").number(removed.uploads);
    out.key("holds").number(removed.holds);
    // The first endObject closes `removed`, the second the whole answer.
    return okText(out.endObject().endObject().take());
  });
}

const RouteFamily kConversationRoutes(
    "conversations", {
                         {"GET", "/v1/conversations", Access::Key, listConversations},
                         {"GET", "/v1/conversations/:id", Access::Key, getConversation},
                         {"DELETE", "/v1/conversations/:id", Access::Key, eraseConversation},
                     });

}  // namespace
}  // namespace gateway
