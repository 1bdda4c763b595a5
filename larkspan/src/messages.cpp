/*
 * Reads messages one page at a time, as a walk over the pages, or singly by id; All drives List,
 * putting each page's cursor into the next call's params.
 */
#include "larkspan/messages.hpp"

#include "calls.hpp"
#include "urls.hpp"

namespace larkspan {

Result<Page<Message>> MessagesService::List(const Context& ctx,
                                            const ListMessagesParams& params) const {
  query q = pageQuery(*c_, params);
  q.set("conversation_id", params.ConversationID)
      .set("direction", params.Direction)
      .setBool("include_test", params.IncludeTest);
  return page<Message>(*c_, ctx, getAt("/v1/messages", std::move(q)), "messages");
}

ItemSeq<Message> MessagesService::All(const Context& ctx, const ListMessagesParams& params,
                                      const std::vector<IterOption>& opts) const {
  // Binds a copy of the service, so the returned sequence doesn't need this object to outlive it.
  return allPages<Message>(ctx, params, std::bind_front(&MessagesService::List, *this), opts);
}

Result<Message> MessagesService::Get(const Context& ctx, const std::string& id,
                                     const std::vector<CallOption>& opts) const {
  // An empty id would address /v1/messages/ rather than one message, so it fails before a request
  // is built.
  if (id.empty()) return fail(localError("invalid_request", "message id is required"));
  query q = tenantQuery(*c_, opts);
  q.setBool("include_test", applyCallOptions(opts).includeTest);
  return record<Message>(*c_, ctx, getAt("/v1/messages/" + pathEscape(id), std::move(q)),
                         "message");
}

}  // namespace larkspan
