// The message feed of a workspace, newest first, and single messages by their platform id.
#include "gateway/framework/params.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/model/paging.hpp"
#include "gateway/routes/inbox_json.hpp"

namespace gateway {
namespace {

std::expected<std::optional<Direction>, Reply> directionParam(const Call& call) {
  std::string text = call.queryValue("direction");
  if (text.empty()) return std::nullopt;
  if (text == "inbound") return Direction::Inbound;
  if (text == "outbound") return Direction::Outbound;
  if (text == "echo") return Direction::Echo;
  return std::unexpected(
      fail(400, "invalid_request", "direction must be inbound, outbound or echo"));
}

Reply listMessages(const State& state, const Call& call) {
  return state.store.read([&](const StoreData& data) -> Reply {
    auto includeTest = flagParam(call, "include_test");
    if (!includeTest) return includeTest.error();
    auto direction = directionParam(call);
    if (!direction) return direction.error();
    std::string thread = call.queryValue("conversation_id");
    // Absent and empty filters are the same filter; include_test=false is no filter. The id
    // goes last, so whatever it holds cannot read as another filter.
    std::string filters = "direction=" + call.queryValue("direction") +
                          "\ninclude_test=" + (*includeTest ? "true" : "false") +
                          "\nconversation_id=" + thread;
    auto query = listQuery(call, data, state.cursors, CursorList::Feed, {}, filters);
    if (!query) return query.error();
    const Inbox& inbox = data.inbox(query->workspace);

    // One thread is walked through its own index. An unknown thread is an empty feed, not an
    // error.
    static const MessageIndex kNoRows;
    const MessageIndex* index = &inbox.feed();
    if (!thread.empty()) {
      const Conversation* conversation = inbox.conversation(thread);
      index = conversation ? &conversation->thread : &kNoRows;
    }
    Page<Message> page = takePage(*index, query->start, query->limit, [&](const Message& message) {
      return (*includeTest || !message.testScope) &&
             (!*direction || message.direction == **direction);
    });
    JsonWriter out = call.writer();
    out.beginObject().key("messages").beginArray();
    for (const Message* message : page.rows) writeMessage(out, *message);
    out.endArray();
    out.key("next_cursor").string(nextCursor(state.cursors, CursorList::Feed, *query, page.next));
    return okText(out.endObject().take());
  });
}

Reply getMessage(const State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return inWorkspace(state.store, call, [&](const StoreData& data, const std::string& workspace) {
    auto includeTest = flagParam(call, "include_test");
    if (!includeTest) return includeTest.error();
    const Message* message = data.inbox(workspace).message(id);
    // A test-scope row is hidden exactly as the lists hide it.
    if (!message || (message->testScope && !*includeTest)) {
      return fail(404, "message_not_found", "no message " + quotedId(id) + " in this workspace");
    }
    JsonWriter out = call.writer();
    out.beginObject().key("message");
    writeMessage(out, *message);
    return okText(out.endObject().take());
  });
}

const RouteFamily kMessageRoutes("messages",
                                 {
                                     {"GET", "/v1/messages", Access::Key, listMessages},
                                     {"GET", "/v1/messages/:id", Access::Key, getMessage},
                                 });

}  // namespace
}  // namespace gateway
