// The multipart/form-data reader behind the storage endpoint: the parts it finds in good
// bodies and the reasons it refuses broken ones, whatever pieces the body arrives in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/http/multipart.hpp"

namespace {

using gateway::formBoundary;
using gateway::FormPartHead;
using gateway::MultipartReader;

// The filename is optional so that a plain field, which has none, differs from a part whose
// filename is empty. The defaulted comparison covers all four members, so whole vectors of parts
// can be compared.
struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::string contentType;
  std::string content;
  bool operator==(const Part&) const = default;
};

// GoogleTest finds this by argument lookup when a comparison fails. Content is shown by its size,
// which keeps binary or long bodies out of the output.
std::ostream& operator<<(std::ostream& out, const Part& part) {
  return out << "{" << part.name << ", " << part.filename.value_or("(none)") << ", "
             << part.contentType << ", " << part.content.size() << " bytes}";
}

struct Read {
  std::vector<Part> parts;
  std::string error;  // empty when the body was read whole
};

// Reads `body` handed over in pieces of `piece` bytes.
Read readForm(const std::string& boundary, const std::string& body, std::size_t piece) {
  Read read;
  // Follows the handler calls: set when a part begins, cleared when it ends, so overlapping parts
  // or stray content show up as failures.
  bool open = false;
  MultipartReader reader(boundary,
                         {[&](const FormPartHead& head) {
                            EXPECT_FALSE(open) << "a part began before the last one ended";
                            open = true;
                            // The new part starts with empty content, and the data handler then
                            // fills the last element; a begin call therefore has to come before
                            // its data.
                            read.parts.push_back({head.name, head.filename, head.contentType, {}});
                            return true;
                          },
                          [&](std::string_view data) {
                            EXPECT_TRUE(open) << "content outside a part";
                            // Appended, not assigned, because the content of one part may come in
                            // several calls, as it does when the body is fed byte by byte.
                            read.parts.back().content.append(data);
                            return true;
                          },
                          [&] {
                            open = false;
                            return true;
                          }});
  // The last piece may be shorter, since substr stops at the end of the view. A refused piece ends
  // the loop, and finish() below then reports the outcome.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    if (!reader.feed(std::string_view(body).substr(at, piece))) break;
  }
  // A false finish() with no message means a handler asked to stop. The word "stopped" stands for
  // that, because an empty error would read as success.
  if (!reader.finish()) read.error = reader.error().empty() ? "stopped" : reader.error();
  return read;
}

// These leading dashes belong to the boundary itself; a delimiter in the body puts two more in
// front of them.
const std::string kB = "----larkspan7MA4YWxkTrZu0gW";

// One whole part without a filename. The line break after the value belongs to the delimiter that
// must follow, so a caller appends another part or "--" plus the boundary; the value is read
// without it.
std::string field(const std::string& name, const std::string& value) {
  return "--" + kB + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
         "\r\n";
}

TEST(MultipartReader, ReadsGoodBodiesAndRefusesBrokenOnesInAnyPieces) {
  // On the wire the filename is "a\"b\\c.png" with its backslashes, and the reader is expected to
  // give a"b\c.png. The head ends with the blank line, so whatever is appended next is content.
  const std::string fileHead = "--" + kB +
                               "\r\nContent-Disposition: form-data; name=\"file\"; "
                               "filename=\"a\\\"b\\\\c.png\"\r\nContent-Type: image/png\r\n\r\n";
  // Content that looks like a boundary without being one: no line break before it, a
  // boundary cut short, and a line break right before the end.
  const std::string tricky = "x--" + kB + "\r\n--" + kB.substr(0, 10) + "\r\n\r\n";
  struct Case {
    const char* what;
    std::string body;
    std::vector<Part> parts;
    std::string error;  // a part of the message; empty: read whole
  };
  // Good bodies may end with or without a line break after the closing boundary, and a name may be
  // unquoted. In the empty part the blank line is followed at once by the line break of the next
  // delimiter, so its content is zero bytes long.
  const std::vector<Case> cases = {
      {"two fields, then a file with a quoted name",
       field("key", "uploads/u1") + field("policy", "eyJ9") + fileHead + tricky + "\r\n--" + kB +
           "--\r\n",
       {{"key", {}, "", "uploads/u1"},
        {"policy", {}, "", "eyJ9"},
        {"file", "a\"b\\c.png", "image/png", tricky}},
       ""},
      {"a preamble, padding after a boundary, an empty part and an epilogue",
       "ignored preamble\r\n--" + kB + " \t\r\nContent-Disposition: form-data; name=empty\r\n\r\n" +
           "\r\n--" + kB + "--\r\ntrailing words",
       {{"empty", {}, "", ""}},
       ""},
      {"the file before the fields: order is the sender's",
       fileHead + "PNG\r\n" + field("key", "k").substr(0) + "--" + kB + "--",
       {{"file", "a\"b\\c.png", "image/png", "PNG"}, {"key", {}, "", "k"}},
       ""},
      {"header names in any case, and other headers",
       "--" + kB + "\r\ncontent-disposition: form-data; name=\"a\"\r\nX-Extra: 1\r\n\r\nv\r\n--" +
           kB + "--",
       {{"a", {}, "", "v"}},
       ""},
      {"no closing boundary", field("key", "k") + "--" + kB + "\r\n", {}, "closing boundary"},
      {"cut off inside a part", field("key", "k") + fileHead + "PN", {}, "closing boundary"},
      {"no boundary at all", "key=k", {}, "closing boundary"},
      {"a part without a name",
       "--" + kB + "\r\nContent-Disposition: form-data; filename=\"a.png\"\r\n\r\nx\r\n--" + kB +
           "--",
       {},
       "no name"},
      {"a part without Content-Disposition",
       "--" + kB + "\r\nContent-Type: text/plain\r\n\r\nx\r\n--" + kB + "--",
       {},
       "no name"},
      {"an unterminated quoted name",
       "--" + kB + "\r\nContent-Disposition: form-data; name=\"key\r\n\r\nx\r\n--" + kB + "--",
       {},
       "Content-Disposition"},
      {"a disposition other than form-data",
       "--" + kB + "\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--" + kB + "--",
       {},
       "Content-Disposition"},
      {"a name given twice",
       "--" + kB + "\r\nContent-Disposition: form-data; name=a; name=b\r\n\r\nx\r\n--" + kB + "--",
       {},
       "Content-Disposition"},
      {"a header line without a colon",
       "--" + kB + "\r\nContent-Disposition form-data\r\n\r\nx\r\n--" + kB + "--",
       {},
       "Name: value"},
      {"text after a boundary on its line", "--" + kB + "junk\r\n", {}, "more than the boundary"},
  };
  for (const Case& c : cases) {
    // One byte at a time splits delimiters and headers at every position, seven gives uneven cuts,
    // and 1 << 20 is larger than these bodies, so each arrives whole. The result must not depend
    // on the cut.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.what) + ", in pieces of " + std::to_string(piece));
      Read read = readForm(kB, c.body, piece);
      // For a refused body just the message is compared. Parts may already have been handed on by
      // then, such as the field "key" before a missing closing boundary.
      if (c.error.empty()) {
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.parts, c.parts);
      } else {
        EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
      }
    }
  }
}

TEST(MultipartReader, HandsOnContentWithoutHoldingIt) {
  const std::string content(1 << 20, 'z');
  std::size_t largest = 0;
  std::size_t total = 0;
  MultipartReader reader(kB, {[](const FormPartHead&) { return true; },
                              [&](std::string_view data) {
                                largest = std::max(largest, data.size());
                                total += data.size();
                                return true;
                              },
                              [] { return true; }});
  // Dropping the last two bytes removes the line break after the empty value. What is fed now ends
  // at the blank line, so the next bytes are the content of the part.
  ASSERT_TRUE(reader.feed(field("file", "").substr(0, field("file", "").size() - 2)));
  // The content goes in as 64 pieces of 16384 bytes, each of which has to be accepted.
  for (std::size_t at = 0; at < content.size(); at += 16384) {
    ASSERT_TRUE(reader.feed(std::string_view(content).substr(at, 16384)));
  }
  ASSERT_TRUE(reader.feed("\r\n--" + kB + "--"));
  EXPECT_TRUE(reader.finish());
  EXPECT_EQ(total, content.size());
  // The reader may keep back the start of a possible delimiter and hand it on with the next piece.
  // A delimiter is the boundary plus four bytes for the line break and two dashes: 27 + 4 = 31, so
  // one call may carry at most 16415 bytes.
  EXPECT_LE(largest, 16384u + kB.size() + 4) << "content was held back beyond a delimiter";
}

TEST(MultipartReader, StopsWhenAHandlerSaysSo) {
  int begun = 0;
  // The first part counts to 1 and goes on; the second counts to 2, which is not below 2, and
  // stops the reader.
  MultipartReader reader(kB, {[&](const FormPartHead&) { return ++begun < 2; },
                              [](std::string_view) { return true; }, [] { return true; }});
  // All three parts come in one call, so the stop has to take effect in the middle of a piece: the
  // count stays at 2 and the third part never begins.
  EXPECT_FALSE(reader.feed(field("a", "1") + field("b", "2") + field("c", "3")));
  EXPECT_EQ(begun, 2);
  EXPECT_FALSE(reader.finish());
  EXPECT_EQ(reader.error(), "") << "a stop is no fault of the body";
}

TEST(FormBoundary, TakesTheBoundaryOfAFormOnly) {
  struct Case {
    const char* contentType;
    std::optional<std::string> boundary;
  };
  // The media type matches in any case and boundary need not be the first parameter. Quotes allow
  // colons and inner blanks, but a blank at the end, an empty value or a missing closing quote
  // gives no boundary.
  const Case cases[] = {
      {"multipart/form-data; boundary=abc123", "abc123"},
      {"Multipart/Form-Data;boundary=\"quoted: with blanks\"", "quoted: with blanks"},
      {"multipart/form-data; charset=utf-8; boundary=x", "x"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"ends in a blank \"", std::nullopt},
      {"multipart/form-data; boundary=\"unterminated", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    EXPECT_EQ(formBoundary(c.contentType), c.boundary);
  }
  // MIME allows a boundary of at most 70 characters; 71 is the first length that must be refused.
  EXPECT_EQ(formBoundary("multipart/form-data; boundary=" + std::string(71, 'b')), std::nullopt);
}

}  // namespace
