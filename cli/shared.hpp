// What the resource commands share: page options, the shapes of what they print (a record a call
// returned, a whole list, a page or every page, an action done), time arguments, comma lists,
// and the replaceable terminal test and browser opener.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "command/command.hpp"
#include "larkspan/client.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/pagination.hpp"
#include "larkspan/timetext.hpp"
#include "output/output.hpp"

namespace larkspan::cli {

// The page options of a list command: --limit, --all and --cursor.
struct listOptions {
  int limit = 50;
  bool all = false;
  std::string cursor;

  void bind(command::Command& cmd);
  // A usage error unless --limit is 1 to 100; checked before any request.
  Err validate() const;
  // The parameters of a list call, with this page size and cursor.
  template <class Params>
  Params params() const {
    Params p;
    p.Limit = limit;
    p.Cursor = cursor;
    return p;
  }
};

// One page through `list`, or with --all every page of `walk`, printed as a list. Items go
// straight from each page to the output, so a walk holds no records; `show` may change an item
// first, and answers whether it is printed at all (a filter of what was fetched). The first
// error (or a failure to hold the output) ends a walk with nothing printed, and a walk prints no
// next cursor.
template <class T, class List, class Walk, class Show>
Err printPages(const app& a, bool all, const listShape<T>& shape, List&& list, Walk&& walk,
               Show&& show) {
  if (!all) {
    auto page = list();
    if (!page) return page.error();
    listOutput out(a, shape.headers, page->Cursor);
    for (auto& item : page->Items) {
      if (show(item)) addItem(out, shape, item);
    }
    return out.finish();
  }
  listOutput out(a, shape.headers, "");
  Err failure;
  walk()([&](T item, Err err) {
    if (err) {
      failure = std::move(err);
      return false;
    }
    if (show(item)) addItem(out, shape, item);
    failure = out.error();
    return !failure;
  });
  return failure ? failure : out.finish();
}

// As above, every item printed as it came.
template <class T, class List, class Walk>
Err printPages(const app& a, bool all, const listShape<T>& shape, List&& list, Walk&& walk) {
  return printPages(a, all, shape, std::forward<List>(list), std::forward<Walk>(walk),
                    [](const T&) { return true; });
}

// The body of a list command with the page options alone: one page of the client's `service`
// (&Client::Audit, say), or with --all every page, both asked with the page's parameters.
template <class Params, auto service, class T>
Body pagedList(app& a, std::shared_ptr<listOptions> page, const listShape<T>& shape) {
  return a.run([&a, page, &shape](Command& cmd, const Args&) -> Err {
    if (Err e = page->validate()) return e;
    auto client = a.client();
    if (!client) return client.error();
    const auto params = page->params<Params>();
    const auto& calls = (**client).*service;
    return printPages(
        a, page->all, shape, [&] { return calls.List(cmd.context(), params); },
        [&] { return calls.All(cmd.context(), params); });
  });
}

// The record a call returned, shown as `view` makes it of the value; or the call's failure.
template <class T, class View>
Err emitResult(const app& a, const Result<T>& result, View&& view) {
  if (!result) return result.error();
  return a.emitRecord(view(*result));
}

// A list that comes whole in one answer (not paged), shown in its shape.
template <class T>
Err emitAll(const app& a, const std::vector<T>& items, const listShape<T>& shape) {
  listView v;
  v.headers = shape.headers;
  for (const T& item : items) {
    v.rows.push_back(shape.row(item));
    v.ids.push_back(shape.id(item));
  }
  v.items = encodable(items);
  return a.emitList(v);
}
// The same for the list a call returned; or the call's failure.
template <class T>
Err emitAll(const app& a, const Result<std::vector<T>>& list, const listShape<T>& shape) {
  if (!list) return list.error();
  return emitAll(a, *list, shape);
}

// The body of a list command that takes nothing: the whole list of the client's `service`
// (&Client::Keys, say), in one answer.
template <auto service, class T>
Body listAll(app& a, const listShape<T>& shape) {
  return a.runWithClient([&a, &shape](Command& cmd, const Args&, const Client& client) -> Err {
    return emitAll(a, (client.*service).List(cmd.context()), shape);
  });
}

// What an action on one resource prints: its id and what was done, such as
// {"id": "key_1", "revoked": true}. JSON and YAML write the two members sorted by key, as the
// gateway's own answers to these calls have them; quiet mode prints nothing.
Err emitDone(const app& a, const std::string& idKey, const std::string& id,
             const std::string& doneKey);

// An instant from a time argument: an age such as 6h (that long ago), RFC 3339, a date
// (midnight UTC), or a Unix epoch in seconds (up to 10^12) or milliseconds.
Result<Time> parseTimeOrAge(std::string_view text, const Time& now);

// The items of a repeated comma-list flag: split at commas, trimmed, empty pieces dropped.
std::vector<std::string> splitList(const std::vector<std::string>& values);

// Opens a link with the system's URL handler, without a shell; the handler is reaped in the
// background. Only http and https links are opened.
Err systemOpenBrowser(const std::string& url);

// Replaceable as a whole (tests substitute them).
extern bool (*confirmIsTerminal)(const command::Input& in);
extern Err (*openBrowser)(const std::string& url);
extern bool (*canOpenBrowser)(const command::Input& in, const command::Output& out);

}  // namespace larkspan::cli
