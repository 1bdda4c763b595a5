/*
 * Pins the exact JSON text the encoder writes and how the reader takes strings back. In the writer
 * tests a callback sends events to an Encoder (begin, key, value, end), and toJson returns either
 * the finished text or an error; indent 0 gives the compact form and 2 the indented one. Raw JSON
 * passed through the encoder is checked and laid out anew. The reader test parses each string in
 * two ways, copied out and unescaped in place, and expects the same result from both.
 */
#include "larkspan/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "larkspan/private/json_read.hpp"
#include "larkspan/timetext.hpp"

using namespace larkspan;

namespace {

// Uses EXPECT because an ASSERT cannot return from a function that yields a value. On failure it
// returns an empty string, so the caller's comparison fails too instead of reading a result that
// is not there.
std::string mustJson(const Encodable& value, int indent) {
  auto r = toJson(value, indent);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : "";
}

// A record with every kind of member, nested both ways, and both empty collections.
void encodeSample(Encoder& e) {
  e.beginObject();
  e.key("id");
  e.string("m_1");
  e.key("count");
  e.integer(-42);
  e.key("ratio");
  e.number(0.25);
  e.key("ok");
  e.boolean(true);
  e.key("parent");
  e.null();
  e.key("tags");
  // Nothing comes between begin and end, so this must stay [] on one line even in the indented
  // layout, as must the empty object after it.
  e.beginArray();
  e.endArray();
  e.key("meta");
  e.beginObject();
  e.endObject();
  e.key("items");
  // Holds an object and then an array, so both kinds of nesting inside an array get their own
  // indentation.
  e.beginArray();
  e.beginObject();
  e.key("n");
  e.integer(1);
  e.endObject();
  e.beginArray();
  e.string("x");
  e.endArray();
  e.endArray();
  e.endObject();
}

TEST(JsonWriter, IndentedAndCompactLayout) {
  EXPECT_EQ(mustJson(encodeSample, 2),
            "{\n"
            "  \"id\": \"m_1\",\n"
            "  \"count\": -42,\n"
            "  \"ratio\": 0.25,\n"
            "  \"ok\": true,\n"
            "  \"parent\": null,\n"
            "  \"tags\": [],\n"
            "  \"meta\": {},\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"n\": 1\n"
            "    },\n"
            "    [\n"
            "      \"x\"\n"
            "    ]\n"
            "  ]\n"
            "}");
  EXPECT_EQ(mustJson(encodeSample, 0),
            R"({"id":"m_1","count":-42,"ratio":0.25,"ok":true,"parent":null,"tags":[],)"
            R"("meta":{},"items":[{"n":1},["x"]]})");
  EXPECT_EQ(mustJson(
                [](Encoder& e) {
                  e.beginArray();
                  e.endArray();
                },
                2),
            "[]");
  // A lone string is a whole document; no object or array is needed around it.
  EXPECT_EQ(mustJson([](Encoder& e) { e.string("top"); }, 2), "\"top\"");
}

TEST(JsonWriter, EscapesStringsLikeGo) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain é ✓ 漢字 😀", "\"plain é ✓ 漢字 😀\""},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1b\x1f\x7f", 7), R"("\u0000\u0001\u0008\u000c\u001b\u001f)"
                                                       "\x7f\""},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"ls\u2028ps\u2029", R"("ls\u2028ps\u2029")"},
      // Each byte of a broken sequence is one replacement character.
      {"bad\xff", R"("bad\ufffd")"},
      {"cut\xe2\x82", R"("cut\ufffd\ufffd")"},
      {"sur\xed\xa0\x80", R"("sur\ufffd\ufffd\ufffd")"},
      {"over\xc0\xaf", R"("over\ufffd\ufffd")"},
      {"big\xf4\x90\x80\x80", R"("big\ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWriter, NumbersLikeGoFloat64) {
  struct Case {
    double in;
    const char* want;
  };
  // Numbers are written with the fewest digits that read back as the same double. Plain notation
  // runs from 0.000001 up to 1e20, which is written out in full; 1e-7 and 1e21 switch to an
  // exponent, without padding zeros. Negative zero keeps its sign.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.000001234, "0.000001234"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mustJson([&](Encoder& e) { e.number(c.in); }, 0), c.want) << c.in;
  }
  // Integers do not pass through a double, which could not hold the largest 64-bit value exactly.
  // A number literal keeps its own spelling, so 1.50E+3 is not turned into 1500.
  EXPECT_EQ(mustJson(
                [](Encoder& e) {
                  e.beginArray();
                  e.integer(std::numeric_limits<std::int64_t>::min());
                  e.integer(std::numeric_limits<std::int64_t>::max());
                  e.numberLiteral("1.50E+3");
                  e.endArray();
                },
                0),
            "[-9223372036854775808,9223372036854775807,1.50E+3]");

  // JSON has no form for NaN or the infinities. The error has to last until toJson returns,
  // although the array is closed properly after the bad number.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    auto r = toJson(
        [&](Encoder& e) {
          e.beginArray();
          e.number(bad);
          e.endArray();
        },
        2);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_NE(r.error().message().find("unsupported value"), std::string::npos);
  }
}

TEST(JsonWriter, RawMembersAreReindentedWithExactNumbers) {
  auto value = [](Encoder& e) {
    e.beginObject();
    e.key("id");
    e.string("h_1");
    e.key("metadata");
    e.raw(R"( { "b" : [1, 2.50, -0, 1E+2, 12345678901234567890123],
               "a":{}, "s":"\u003c\/x\u00e9\"", "e":[], "t":true, "f":false, "n":null } )");
    e.key("top");
    // Space around a raw value is dropped, the final newline included.
    e.raw("  \"scalar\"\n");
    e.endObject();
  };
  EXPECT_EQ(mustJson(value, 2),
            "{\n"
            "  \"id\": \"h_1\",\n"
            "  \"metadata\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2.50,\n"
            "      -0,\n"
            "      1E+2,\n"
            "      12345678901234567890123\n"
            "    ],\n"
            "    \"a\": {},\n"
            "    \"s\": \"\\u003c/xé\\\"\",\n"
            "    \"e\": [],\n"
            "    \"t\": true,\n"
            "    \"f\": false,\n"
            "    \"n\": null\n"
            "  },\n"
            "  \"top\": \"scalar\"\n"
            "}");
  EXPECT_EQ(mustJson(value, 0),
            R"({"id":"h_1","metadata":{"b":[1,2.50,-0,1E+2,12345678901234567890123],"a":{},)"
            R"("s":"\u003c/xé\"","e":[],"t":true,"f":false,"n":null},"top":"scalar"})");
}

TEST(JsonWriter, InvalidRawJsonIsAnError) {
  // This text and `deepObjects` are balanced and follow the grammar; they are refused only for how
  // deeply they nest.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepObjects = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(5000, '}');
    return s;
  }();
  // Raw text must be exactly one value. Pieces such as "1,2" or "1] [2" have to be refused on
  // their own, before they can change the structure around them.
  const std::string cases[] = {
      "",          "  ",        "{",        "[1,]",    R"({"a":1,})", "[1 2]",        "1,2",
      "1] [2",     "[1]]",      "nul",      "truex",   "01",          "1.",           "-",
      "{1:2}",     "\"a\x01\"", "\"\xff\"", R"("\x")", R"({"a" 1})",  "[\"a\"\"b\"]", deep,
      deepObjects,
  };
  for (const auto& raw : cases) {
    auto r = toJson(
        [&](Encoder& e) {
          e.beginObject();
          e.key("m");
          e.raw(raw);
          e.endObject();
        },
        2);
    // Cuts the text to 40 characters, since the deepest case is 200000 long.
    ASSERT_FALSE(r.has_value()) << raw.substr(0, 40);
    EXPECT_NE(r.error().message().find("invalid raw JSON"), std::string::npos)
        << r.error().message();
  }
}

TEST(JsonWriter, UnbalancedEventsAreAnError) {
  // An object left open, an end with no begin, and no event at all must each give an error rather
  // than incomplete text.
  EXPECT_FALSE(toJson([](Encoder& e) { e.beginObject(); }, 2).has_value());
  EXPECT_FALSE(toJson([](Encoder& e) { e.endArray(); }, 2).has_value());
  EXPECT_FALSE(toJson([](Encoder&) {}, 2).has_value());
}

TEST(JsonWriter, TimesAreRfc3339InTheirOwnOffset) {
  auto t = parseRFC3339("2026-09-03T10:00:00.5+02:00");
  ASSERT_TRUE(t.has_value());
  // The time keeps its +02:00 offset and its short fraction; it is not converted to UTC.
  EXPECT_EQ(mustJson([&](Encoder& e) { e.time(*t); }, 0), "\"2026-09-03T10:00:00.5+02:00\"");
}

}  // namespace

// A string unescaped where it lies (a delivery's body, once its capture is read) and one read
// plainly (through the parser's buffer) are the same text, and a document holding a bad escape
// anywhere, in a value or in a key, is refused before any callback runs.
TEST(JsonRead, StringsReadInPlaceAsThePlainReadingDoes) {
  struct Case {
    std::string json;  // the string's JSON text, quotes included
    std::string text;  // what it reads as; empty with `ok` false for a refused string
    bool ok = true;
  };
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("caf\u00e9 \u20ac \ud83d\ude00 \u00E9")",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc3\xa9"},
      {R"("nul\u0000byte")", std::string("nul\0byte", 8)},
      {"\"" + std::string(300, 'x') + "\\\"" + std::string(300, 'y') + "\"",
       std::string(300, 'x') + "\"" + std::string(300, 'y')},
      {R"("\x41")", "", false},
      {R"("\u12G4")", "", false},
      {R"("\u00")", "", false},
      {R"("\ud83d alone")", "", false},
      {R"("\ud83d\u0041")", "", false},
      {R"("\ude00 alone")", "", false},
      // No escape to look at: the parser's first pass refuses these bytes.
      {"\"control\x01 byte\"", "", false},
      {"\"bad \xff UTF-8\"", "", false},
  };
  for (const auto& c : cases) {
    for (bool inPlace : {false, true}) {
      // Space after the value, which its raw text does not include.
      std::string doc = R"({"k": )" + c.json + " \n}";
      // Leaves room for the padding past the text; the parser is told of it through the capacity.
      // It must come before doc.data() is taken, since a later growth could move the text.
      doc.reserve(doc.size() + jsonread::kParsePadding);
      std::string got;
      // A view into `doc`, still holding the escapes, so `doc` must stay unchanged until the
      // unescaping below has run.
      std::string_view escaped;
      Err err = jsonread::document(doc.data(), doc.size(), doc.capacity(), [&](JsonValue& root) {
        return jsonread::members(root, [&](std::string_view, JsonValue& v) -> Err {
          return inPlace ? jsonread::escapedString(v, escaped) : jsonread::string(v, got);
        });
      });
      if (inPlace && !err) {
        // Unescaped where it lies once the document is closed, as a delivery's body is.
        char* at = doc.data() + (escaped.data() - doc.data());
        std::size_t size = escaped.size();
        err = jsonread::unescapeInPlace(at, size);
        got.assign(at, size);
      }
      EXPECT_EQ(!err, c.ok) << c.json << " in place " << inPlace;
      // After a refusal there is no text to compare.
      if (!c.ok) continue;
      EXPECT_EQ(got, c.text) << c.json << " in place " << inPlace;
    }
    // The same string as a key.
    std::string asKey = "{" + c.json + ":1}";
    // The callback reads nothing and reports no error, so a refusal can only come from document()
    // itself.
    Err err = jsonread::document(asKey, [](JsonValue&) -> Err { return nullptr; });
    EXPECT_EQ(!err, c.ok) << "key " << c.json;
  }
}
