// The inbox: one thread per participant and linked account, read page by page, read with its
// history, or erased.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "larkspan/call_options.hpp"
#include "larkspan/export.hpp"
#include "larkspan/pagination.hpp"
#include "larkspan/types.hpp"

namespace LARKSPAN_API larkspan {

struct ListConversationsParams {
  std::string Tenant{};  // empty: the client's default tenant
  int Limit = 0;         // page size; not sent when 0 or less
  std::string Cursor{};
};

class ConversationsService {
 public:
  explicit ConversationsService(const Client* c) : c_(c) {}

  Result<Page<Conversation>> List(const Context& ctx, const ListConversationsParams& params) const;
  ItemSeq<Conversation> All(const Context& ctx, const ListConversationsParams& params,
                            const std::vector<IterOption>& opts = {}) const;
  // One thread and a page of its messages (ThreadPage() picks the page; IncludeTest() adds
  // test-scope rows).
  Result<ConversationDetail> Get(const Context& ctx, const std::string& id,
                                 const std::vector<CallOption>& opts = {}) const;
  // The thread from the page ThreadPage() picks to its oldest message: every later page's
  // messages appended, NextCursor empty. A gateway that repeats a thread cursor ends the walk
  // with an error, as does any failed page (nothing is returned then).
  Result<ConversationDetail> GetAll(const Context& ctx, const std::string& id,
                                    const std::vector<CallOption>& opts = {}) const;
  // The same walk a page at a time, so a long thread never has to be held whole: `page` gets
  // the first page's detail (NextCursor emptied) and then each later page in order. An error
  // from `page` or from any fetch ends the walk with that error.
  Err WalkThread(const Context& ctx, const std::string& id, const std::vector<CallOption>& opts,
                 const std::function<Err(ConversationDetail&)>& page) const;
  // Erases everything held about the person; never retried.
  Result<ConversationErasureResult> Erase(const Context& ctx, const std::string& id,
                                          const std::vector<CallOption>& opts = {}) const;

 private:
  const Client* c_;
};

}  // namespace larkspan
