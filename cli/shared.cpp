/*
 * Helpers that bind and check page options, print a finished action, and turn time and list
 * arguments into values. Unusable input comes back as an error for the command to return. bind
 * hands the flags pointers to the option fields, so validate is of use only after parsing, and the
 * options must outlive it.
 */
#include "shared.hpp"

#include <charconv>

#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/private/text.hpp"

namespace larkspan::cli {

namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// YYYY-MM-DD as midnight UTC.
std::optional<Time> parseDate(std::string_view s) {
  // Fixes only the length and the dashes; whether the rest is a real date is left to parseRFC3339,
  // which gets "2026-09-03" as "2026-09-03T00:00:00Z".
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  return parseRFC3339(std::string(s) + "T00:00:00Z");
}

}  // namespace

void listOptions::bind(command::Command& cmd) {
  cmd.flags().addInt(&limit, "limit", 0, 50,
                     "page size, 1 to 100 (with --all, the page size used while walking)");
  cmd.flags().addBool(&all, "all", 0, false,
                      "walk every page instead of printing one page and its next_cursor");
  cmd.flags().addString(&cursor, "cursor", 0, "", "resume from a previous next_cursor");
}

Err listOptions::validate() const {
  if (limit < 1 || limit > 100) return usagef("--limit must be between 1 and 100", {});
  return nullptr;
}

Err emitDone(const app& a, const std::string& idKey, const std::string& id,
             const std::string& doneKey) {
  recordView v;
  v.fields = {{idKey, id}, {doneKey, "true"}};
  v.value = [&](Encoder& e) {
    e.beginObject();
    // The keys must differ; then just one of the two comparisons holds, and doneKey is written
    // once in its sorted place: "deleted" before "id", "revoked" after it.
    if (doneKey < idKey) {
      e.key(doneKey);
      e.boolean(true);
    }
    e.key(idKey);
    e.string(id);
    if (idKey < doneKey) {
      e.key(doneKey);
      e.boolean(true);
    }
    e.endObject();
  };
  return a.emitRecord(v);
}

Result<Time> parseTimeOrAge(std::string_view text, const Time& now) {
  std::string t = trimSpace(text);
  if (t.empty()) return fail(newError("empty time"));
  if (auto age = parseDuration(t)) {
    // Back from now whatever the sign; an age beyond the clock's range saturates.
    return timeAdd(now, age->count() < 0 ? *age : -*age);
  }
  if (auto at = parseRFC3339(t)) return *at;
  if (auto day = parseDate(t)) return *day;
  if (allDigits(t)) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // Digits too many for 64 bits fail here and end in the error below.
    if (ec == std::errc() && end == t.data() + t.size()) {
      // 1000000000000 is still seconds and 1000000000001 is milliseconds, so a millisecond time
      // from before September 2001 is read as seconds.
      return n <= 1000000000000 ? timeFromUnix(n) : timeFromUnixMillis(n);
    }
  }
  return fail(errorf(
      "cannot parse %q as a time: use RFC 3339 (2026-09-03T10:00:00Z), a date (2026-09-03), a "
      "unix epoch, or an age such as 6h",
      {t}));
}

std::vector<std::string> splitList(const std::vector<std::string>& values) {
  std::vector<std::string> items;
  for (const auto& v : values) {
    std::string_view rest = v;
    for (;;) {
      // Without a comma, find gives npos and substr takes all that is left, so the last item is
      // handled before the loop ends. "a, ,b" gives "a" and "b".
      auto comma = rest.find(',');
      if (auto item = trimSpace(rest.substr(0, comma)); !item.empty()) items.push_back(item);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return items;
}

}  // namespace larkspan::cli
