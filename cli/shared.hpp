// What the resource commands share: page options, the yes/no question before destructive
// actions, time arguments, comma lists, and the browser opener.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command/command.hpp"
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
};

// One page through `list`, or with --all every page of `walk`, printed as a list. Items go
// straight from each page to the output (through `prepare`), so a walk holds no records; the
// first error (or a failure to hold the output) ends it with nothing printed, and a walk prints
// no next cursor.
template <class T, class List, class Walk, class Prepare>
Err printPages(const app& a, bool all, const listShape<T>& shape, List&& list, Walk&& walk,
               Prepare&& prepare) {
  if (!all) {
    auto page = list();
    if (!page) return page.error();
    listOutput out(a, shape.headers, page->Cursor);
    for (auto& item : page->Items) {
      prepare(item);
      addItem(out, shape, item);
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
    prepare(item);
    addItem(out, shape, item);
    failure = out.error();
    return !failure;
  });
  return failure ? failure : out.finish();
}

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
