/*
 * Checks the YAML writer both by reading its output back and by comparing exact text. encodeJson
 * replays a JSON value as encoder events, and the same events go to toYaml and to the JSON writer.
 * yaml-cpp parses the YAML, fromYaml turns the nodes into JSON again, and expectRoundTrip compares
 * that with the JSON writer's output, so the two writers are held to each other. yaml-cpp hands
 * scalars over as text, so plainScalar applies the core schema's typing here. The last two tests
 * drive the encoder directly, for raw fragments and for event sequences that must fail.
 */
#include "output/yaml.hpp"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

using larkspan::Encoder;
using larkspan::cli::toYaml;
using Json = nlohmann::ordered_json;

namespace {

// Feeds a JSON value to an encoder. Strings go through untouched, so a test can hold text that
// is not valid UTF-8.
void encodeJson(Encoder& e, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      e.beginObject();
      // ordered_json yields members in insertion order, so the writer sees the keys in the order
      // the test wrote them.
      for (const auto& [k, child] : v.items()) {
        e.key(k);
        encodeJson(e, child);
      }
      e.endObject();
      break;
    case Json::value_t::array:
      e.beginArray();
      for (const auto& child : v) encodeJson(e, child);
      e.endArray();
      break;
    case Json::value_t::string:
      e.string(v.get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      e.boolean(v.get<bool>());
      break;
    // Both integer kinds pass through a signed 64-bit value, so test documents must keep their
    // integers within that range.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      e.integer(v.get<std::int64_t>());
      break;
    case Json::value_t::number_float:
      e.number(v.get<double>());
      break;
    default:
      e.null();
      break;
  }
}

// The closure holds a reference to the value, not a copy, so the value must outlive every use of
// the closure. The callers here encode before their own parameter goes away.
larkspan::Encodable encodable(const Json& v) {
  return [&v](Encoder& e) { encodeJson(e, v); };
}

// Whether `s` is a number of the YAML 1.2 core schema: [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+,
// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, [-+]?.inf, .nan.
bool isCoreNumber(std::string_view s) {
  // An empty rest is refused, which is why "0x" and "0o" without digits are strings and not
  // numbers.
  auto all = [](std::string_view t, std::string_view set) {
    return !t.empty() && t.find_first_not_of(set) == std::string_view::npos;
  };
  // The octal and hexadecimal prefixes are tested before a sign is removed, because the core
  // schema allows no sign there: "+0x1F" drops to the decimal rules below and fails on the x.
  if (s.starts_with("0o")) return all(s.substr(2), "01234567");
  if (s.starts_with("0x")) return all(s.substr(2), "0123456789abcdefABCDEF");
  // This too comes before the sign is removed, so "-.nan" stays a string while "-.inf" is a
  // number.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
  const std::string_view digits = "0123456789";
  const std::size_t e = s.find_first_of("eE");
  // The exponent is cut off first and the rest judged as a plain decimal: "1e3" splits into "1"
  // and "3". An exponent without digits, as in "1e", makes the whole text a string.
  if (e != std::string_view::npos) {
    std::string_view exp = s.substr(e + 1);
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.remove_prefix(1);
    if (!all(exp, digits)) return false;
    s = s.substr(0, e);
  }
  const std::size_t dot = s.find('.');
  if (dot == std::string_view::npos) return all(s, digits);
  const std::string_view whole = s.substr(0, dot), frac = s.substr(dot + 1);
  // Digits may be missing on one side of the dot but not on both: ".5" and "1." are numbers, "."
  // is not. In "1.2.3" the part after the first dot is "2.3", whose second dot makes it a string.
  if (whole.empty()) return all(frac, digits);
  return all(whole, digits) && (frac.empty() || all(frac, digits));
}

// How a YAML 1.2 core-schema reader types a plain scalar. Quoted and block scalars are strings.
// A plain scalar that the core schema takes for a number JSON cannot write comes back as a
// marker object, so it never equals the string it should have been.
Json plainScalar(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  if (isCoreNumber(s)) {
    // The JSON parser reads "123" as the number 123. For "017", "+1" or "0x1F" it returns a
    // discarded value instead of throwing, and the marker takes its place.
    Json n = Json::parse(s, nullptr, false);
    if (n.is_discarded() || !n.is_number()) return Json{{"<yaml number>", s}};
    return n;
  }
  return s;
}

Json fromYaml(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Null:
      return nullptr;
    case YAML::NodeType::Scalar:
      // yaml-cpp tags a plain scalar "?" and a quoted or block scalar "!". Only the first kind is
      // typed; without this test a correctly quoted "123" would come back as a number.
      return n.Tag() == "?" ? plainScalar(n.Scalar()) : Json(n.Scalar());
    case YAML::NodeType::Sequence: {
      Json a = Json::array();
      for (const auto& child : n) a.push_back(fromYaml(child));
      return a;
    }
    case YAML::NodeType::Map: {
      Json o = Json::object();
      for (const auto& kv : n) {
        // Keys are typed like values. A key written as a bare 123 becomes "<non-string key 123>"
        // and so differs from the wanted key "123", where a plain text lookup would have hidden
        // the missing quotes.
        const Json k = fromYaml(kv.first);
        o[k.is_string() ? k.get<std::string>() : "<non-string key " + k.dump() + ">"] =
            fromYaml(kv.second);
      }
      return o;
    }
    default:
      return "<undefined>";
  }
}

// Invalid UTF-8 is shown with replacement characters. The default handler throws on it, and some
// of the awkward strings are invalid on purpose.
std::string show(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Uses EXPECT because ASSERT cannot return from a function that yields a value. After a failure
// the caller goes on with an empty string.
std::string mustYaml(const Json& v) {
  auto r = toYaml(encodable(v));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : "";
}

// Writes the value as YAML and reads it back with yaml-cpp; the result must be the JSON value
// that the JSON writer makes of the same events.
void expectRoundTrip(const Json& v) {
  // The reference is the JSON writer's text and not the input itself: for a string such as "bad
  // \xff utf8" the input is not valid JSON text, and both writers must settle on the same
  // replacement.
  auto json = larkspan::toJson(encodable(v), 2);
  ASSERT_TRUE(json.has_value());
  const std::string yaml = mustYaml(v);
  Json back;
  // A parse error becomes an ordinary failure that shows the YAML. Left uncaught, it would end the
  // test and skip the remaining strings.
  try {
    back = fromYaml(YAML::Load(yaml));
  } catch (const std::exception& ex) {
    ADD_FAILURE() << "yaml-cpp cannot read:\n" << yaml << "\n" << ex.what();
    return;
  }
  const Json want = Json::parse(*json);
  // Objects of ordered_json compare member by member in order, so a writer that reordered keys
  // would fail here too.
  EXPECT_TRUE(back == want) << "written as:\n"
                            << yaml << "read back as: " << show(back) << "\nwanted: " << show(want);
}

// The groups follow the quoting the writer has to choose. The string with a NUL is built with its
// length of 5, because a plain literal would end at the NUL after three characters.
const std::vector<std::string>& awkwardStrings() {
  static const std::vector<std::string> values = {
      // Would read as another type.
      "123",
      "-7",
      "+1",
      "017",
      "0x1F",
      "0o17",
      "0b101",
      "1_000",
      "1e3",
      "1.",
      ".5",
      "-.inf",
      ".nan",
      "1:30",
      "190:20:30.15",
      "2026-12-15",
      "2026-12-15T10:00:00Z",
      "2026-12-15 10:00:00 +01:00",
      "true",
      "False",
      "yes",
      "No",
      "on",
      "OFF",
      "y",
      "N",
      "null",
      "NULL",
      "~",
      "",
      "<<",
      "=",
      // Cannot be plain.
      " leading space",
      "trailing space ",
      "- dash",
      "-",
      "? q",
      ":",
      "a: b",
      "key:",
      "#hash",
      "a #b",
      "@at",
      "`tick",
      "'quote",
      "\"dq\"",
      "it's",
      "%pct",
      "!bang",
      "&amp",
      "*star",
      "|pipe",
      ">gt",
      "[x]",
      "{x}",
      ",c",
      "---",
      "--- doc",
      "...",
      "\\back\\slash",
      // Can be plain.
      "a#b",
      "a:b",
      "-x",
      "?x",
      ":x",
      "x,y[z]{w}",
      "1.2.3",
      "v1",
      "0x",
      "2026-12-15 noon",
      "é ✓ 漢字",
      "emoji 😀 ok",
      // Need double quotes.
      "tab\there",
      "\ttab",
      std::string("nul\0x", 5),
      "\x07 bell",
      "esc\x1b[1m",
      "del\x7f",
      "c1\xc2\x80",
      "nel\xc2\x85",
      "nbsp\xc2\xa0",
      "bom\xef\xbb\xbf",
      "nonchar\xef\xbf\xbf",
      "bad \xff utf8",
      "cut \xe2\x82",
      // Line breaks.
      "one\ntwo",
      "one\ntwo\nthree",
      "para\n\nnext",
      "ends\n",
      "keeps\n\n",
      "\n",
      "\n\n",
      "\nleading break",
      " indented\nblock",
      "a\n b",
      "a\n\tb",
      "#x\n- y\n---\n...",
      "trailing  \nspaces",
      "x\n  \ny",
      "last line \n",
      "cr\rhere",
      "crlf\r\n",
      "ls\u2028here",
      "ps\u2029here",
      "nel\xc2\x85here",
  };
  return values;
}

TEST(YamlWriter, AwkwardStringsReadBackExactly) {
  for (const auto& s : awkwardStrings()) {
    SCOPED_TRACE(testing::Message() << "string " << show(Json(s)));
    // As a value, a key, a list item, a nested item, an item of a nested record, the document.
    Json doc = Json::object();
    doc["v"] = s;
    doc[s] = "as key";
    // The indentation differs in each of these places, and that is where a block scalar with
    // leading spaces or blank lines would go wrong.
    doc["list"] = Json::array({s, Json::array({s}), Json::object({{"k", s}, {s, s}})});
    expectRoundTrip(doc);
    // As a whole document the string has no indentation before it, so an unquoted "---" or "..."
    // would be read as a document marker.
    expectRoundTrip(Json(s));
  }
}

TEST(YamlWriter, StructuresReadBackExactly) {
  // Long keys are followed by each kind of value: a scalar, a record, a list and an empty list.
  // The style test below shows the "? " form used for such keys.
  const std::string longKey(200, 'k');
  const Json docs[] = {
      Json::parse(R"({"a": [], "b": {}, "c": [[], {}, [[]], [{}]], "d": {"e": {}, "f": []}})"),
      Json::parse(R"([[["deep"]], [{"a": [{"b": [1, 2.5, -3e-7, true, null]}]}]])"),
      Json::parse(R"([{"text": "two\nlines", "n": 1}, ["x\ny\n", "keep\n\n"]])"),
      Json::object({{longKey, "v"},
                    {longKey + "m", Json::object({{"a", 1}})},
                    {longKey + "s", Json::array({1, 2})},
                    {longKey + "e", Json::array()}}),
      Json::array(),
      Json::object(),
      nullptr,
      1.5,
      -12,
      false,
  };
  for (const auto& doc : docs) expectRoundTrip(doc);
}

TEST(YamlWriter, PinsTheStyleChoices) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Text that some reader would type gets double quotes, and so do control characters and spaces
  // before a line break. Text that merely cannot be plain gets single quotes, with an inner quote
  // doubled. Multi-line values become blocks: "|-" for no final break, "|" for one, "|+" for more.
  // The "lead" case needs "|2-", since its first line starts with a space and the indentation
  // could not be inferred. The key "n" is quoted because YAML 1.1 reads it as false.
  const Case cases[] = {
      {R"({"text": "line one\nline two"})", "text: |-\n  line one\n  line two\n"},
      {R"({"num": "123", "s": "1e3", "b": "yes", "z": "", "n": "~"})",
       "num: \"123\"\ns: \"1e3\"\nb: \"yes\"\nz: \"\"\n\"n\": \"~\"\n"},
      // YAML 1.1 readers type these too; lookalikes that no reader types stay plain.
      {R"({"d": "2026-12-15", "t": "2026-12-15T10:00:00Z", "x": "1:30", "u": "1_000",)"
       R"( "o": "on", "v": "1.2.3", "w": "v1", "h": "0x", "e": "2026-12-15 noon"})",
       "d: \"2026-12-15\"\nt: \"2026-12-15T10:00:00Z\"\nx: \"1:30\"\nu: \"1_000\"\n"
       "o: \"on\"\nv: 1.2.3\nw: v1\nh: 0x\ne: 2026-12-15 noon\n"},
      {R"({"tags": ["a", "b"], "next": 1})", "tags:\n  - a\n  - b\nnext: 1\n"},
      {R"([{"id": "m1", "count": 1}, {"id": "m2", "count": 2}])",
       "- id: m1\n  count: 1\n- id: m2\n  count: 2\n"},
      {R"({"a": [], "b": {}, "c": null, "d": true, "e": 2.5})",
       "a: []\nb: {}\nc: null\nd: true\ne: 2.5\n"},
      {"[]", "[]\n"},
      {"{}", "{}\n"},
      {"null", "null\n"},
      {R"("two\nlines")", "|-\n  two\n  lines\n"},
      {R"([["a", "b"], [], {"k": []}])", "- - a\n  - b\n- []\n- k: []\n"},
      {R"({"a": {"b": {"c": 1}}, "d": [{"e": ["x"]}]})",
       "a:\n  b:\n    c: 1\nd:\n  - e:\n      - x\n"},
      {R"({"dash": "- x", "colon": "a: b", "quote": "it's", "q2": "'q'", "tab": "a\tb"})",
       "dash: '- x'\ncolon: 'a: b'\nquote: it's\nq2: '''q'''\ntab: \"a\\tb\"\n"},
      {R"({"clip": "a\n", "keep": "a\n\n", "lead": " a\nb", "blank": "a\n\nb"})",
       "clip: |\n  a\nkeep: |+\n  a\n\nlead: |2-\n   a\n  b\nblank: |-\n  a\n\n  b\n"},
      {R"(["x\ny", {"k": "p\nq"}])", "- |-\n  x\n  y\n- k: |-\n    p\n    q\n"},
      {R"({"sp": "a \nb", "cr": "a\rb", "ls": "a\u2028b", "ctl": "\u0007\u001b\u0085"})",
       "sp: \"a \\nb\"\ncr: \"a\\rb\"\nls: \"a\\Lb\"\nctl: \"\\a\\e\\x85\"\n"},
      {R"({"123": 1, "a: b": 2, "two\nlines": 3, "": 4, "é": "漢字"})",
       "\"123\": 1\n'a: b': 2\n\"two\\nlines\": 3\n\"\": 4\né: 漢字\n"},
      {R"({"lt": "<&>", "emoji": "😀"})", "lt: <&>\nemoji: 😀\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mustYaml(Json::parse(c.json)), c.want) << c.json;
  }
  const std::string longKey(129, 'k');
  // A key of 129 characters is written in the explicit form, with the value after a colon on the
  // next line; a list then starts on that same line.
  EXPECT_EQ(mustYaml(Json::object({{longKey, Json::array({1})}})), "? " + longKey + "\n: - 1\n");
}

TEST(YamlWriter, RawMembersAreReplayed) {
  // Raw JSON is laid out like any other member, but its numbers keep their spelling: 2.50 and 1E+2
  // are not rewritten as 2.5 and 100. The string "123" inside it still gets its quotes.
  auto r = toYaml([](Encoder& e) {
    e.beginObject();
    e.key("meta");
    e.raw(R"({"x": [1, 2.50, 1E+2], "s": "123", "e": {}})");
    e.key("num");
    e.raw("7");
    e.endObject();
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "meta:\n  x:\n    - 1\n    - 2.50\n    - 1E+2\n  s: \"123\"\n  e: {}\nnum: 7\n");
}

TEST(YamlWriter, EncodingFailuresAreErrors) {
  // In turn: a number JSON cannot express, a raw fragment that breaks off, an object left open,
  // and an array closed without being opened. Each must give an error and not partial text.
  const larkspan::Encodable failing[] = {
      [](Encoder& e) {
        e.beginArray();
        e.number(std::numeric_limits<double>::infinity());
        e.endArray();
      },
      [](Encoder& e) {
        e.beginObject();
        e.key("m");
        e.raw("{\"a\":");
        e.endObject();
      },
      [](Encoder& e) { e.beginObject(); },
      [](Encoder& e) { e.endArray(); },
  };
  for (const auto& f : failing) EXPECT_FALSE(toYaml(f).has_value());
}

}  // namespace
