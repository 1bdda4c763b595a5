/*
 * Lists conversations, reads one with a page of its thread or the whole of it, and erases one. Get
 * is the single fetch under the thread reads: WalkThread calls it page after page and passes each
 * answer to a callback, and GetAll is that walk with a callback that joins the messages.
 */
#include "larkspan/conversations.hpp"

#include "calls.hpp"
#include "urls.hpp"

namespace larkspan {

Result<Page<Conversation>> ConversationsService::List(const Context& ctx,
                                                      const ListConversationsParams& params) const {
  return page<Conversation>(*c_, ctx, getAt("/v1/conversations", pageQuery(*c_, params)),
                            "conversations");
}

ItemSeq<Conversation> ConversationsService::All(const Context& ctx,
                                                const ListConversationsParams& params,
                                                const std::vector<IterOption>& opts) const {
  return allPages<Conversation>(ctx, params, std::bind_front(&ConversationsService::List, *this),
                                opts);
}

Result<ConversationDetail> ConversationsService::Get(const Context& ctx, const std::string& id,
                                                     const std::vector<CallOption>& opts) const {
  if (Err e = requireID("conversation", id)) return fail(e);
  const callOptions o = applyCallOptions(opts);
  query q = tenantQuery(*c_, o.tenant);
  // Limit and cursor here page through the conversation's messages, not through the list of
  // conversations.
  q.setBool("include_test", o.includeTest)
      .setInt("limit", o.threadLimit)
      .set("cursor", o.threadCursor);
  return record<ConversationDetail>(*c_, ctx,
                                    getAt("/v1/conversations/" + pathEscape(id), std::move(q)));
}

Err ConversationsService::WalkThread(const Context& ctx, const std::string& id,
                                     const std::vector<CallOption>& opts,
                                     const std::function<Err(ConversationDetail&)>& page) const {
  auto first = Get(ctx, id, opts);
  if (!first) return first.error();
  std::string next = std::move(first->NextCursor);
  // The cursor is taken out before the callback sees the page, so the record GetAll builds from it
  // does not point to a next page.
  first->NextCursor.clear();
  if (Err e = page(*first)) return e;
  const callOptions o = applyCallOptions(opts);
  std::vector<CallOption> more = opts;
  return followCursor(
      o.threadCursor, std::move(next),
      [&](const std::string& cursor) -> Result<std::string> {
        // Put last so that it overrides the caller's own ThreadPage while keeping its limit:
        // ThreadPage(50, "a") followed by a next cursor "b" asks for 50 from "b". It is removed
        // right after the call, before the error check, so the list never grows.
        more.push_back(ThreadPage(o.threadLimit, cursor));
        auto got = Get(ctx, id, more);
        more.pop_back();
        if (!got) return fail(got.error());
        std::string after = std::move(got->NextCursor);
        if (Err e = page(*got)) return fail(e);
        return after;
      },
      newError("conversation pagination returned a repeated cursor"));
}

Result<ConversationDetail> ConversationsService::GetAll(const Context& ctx, const std::string& id,
                                                        const std::vector<CallOption>& opts) const {
  std::optional<ConversationDetail> whole;
  Err e = WalkThread(ctx, id, opts, [&](ConversationDetail& page) -> Err {
    if (!whole) {
      // The first page supplies the whole record; later pages add only their messages.
      whole = std::move(page);
    } else if (page.Messages) {
      // Messages stays null when no page carries a list, and is created as soon as a later page
      // does.
      if (!whole->Messages) whole->Messages.emplace();
      for (auto& m : *page.Messages) whole->Messages->push_back(std::move(m));
    }
    return nullptr;
  });
  if (e) return fail(e);
  // Set whenever the walk succeeds, since WalkThread runs the callback on the first page before it
  // can return without an error.
  return std::move(*whole);
}

Result<ConversationErasureResult> ConversationsService::Erase(
    const Context& ctx, const std::string& id, const std::vector<CallOption>& opts) const {
  if (Err e = requireID("conversation", id)) return fail(e);
  // A delete is not retried by the pipeline, so after a transport error the caller decides whether
  // to ask again.
  return record<ConversationErasureResult>(
      *c_, ctx, deleteAt("/v1/conversations/" + pathEscape(id), tenantQuery(*c_, opts)));
}

}  // namespace larkspan
