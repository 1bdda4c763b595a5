/*
 * Fetches gateway answers for the inbox tests and unwraps them. A walk reads one page at a time
 * through data(), feeds each next_cursor into the next request and stops at an empty one. A failed
 * check is recorded without ending the test, so the caller still gets the rows collected so far.
 */
#include "inbox_fixture.hpp"

#include <cctype>
#include <set>

namespace gatewaytest {

nlohmann::json InboxTest::data(const std::string& method, const std::string& path,
                               const std::string& key) {
  Answer answer = send(method, path, key);
  EXPECT_EQ(answer.status, 200) << method << " " << path << ": " << answer.body;
  return answer.json.is_object() ? answer.json["data"] : nlohmann::json();
}

InboxTest::Walk InboxTest::walk(const std::string& path, const std::string& member,
                                const std::string& key, const std::string& from) {
  // Far more pages than any list of the demo seed needs at a page size of one.
  constexpr int kMaxPages = 20'000;
  Walk result;
  std::set<std::string> seen;
  std::string cursor = from;
  // A path that already has a query, such as "/v1/conversations?limit=100", takes the cursor with
  // "&".
  const char* joint = path.find('?') == std::string::npos ? "?" : "&";
  for (int page = 0; page < kMaxPages; ++page) {
    nlohmann::json got =
        data("GET", cursor.empty() ? path : path + joint + "cursor=" + cursor, key);
    if (!got.is_object() || !got[member].is_array()) {
      ADD_FAILURE() << path << ": no " << member << " list in " << got;
      return result;
    }
    for (const nlohmann::json& row : got[member]) result.rows.push_back(row);
    result.pageSizes.push_back(got[member].size());
    cursor = got.value("next_cursor", "");
    if (cursor.empty()) return result;
    if (!seen.insert(cursor).second) {
      ADD_FAILURE() << path << ": cursor repeated after " << result.rows.size() << " rows";
      return result;
    }
    result.cursors.push_back(cursor);
  }
  ADD_FAILURE() << path << ": no last page";
  return result;
}

std::string escapeSegment(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned, a byte past 127 stays in isalnum's range and its high half indexes kHex: "#"
  // is 0x23 and becomes "%23", "é" becomes "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace gatewaytest
