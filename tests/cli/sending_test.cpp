// The send commands' checks, which answer before credentials or any request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app.hpp"
#include "commands/sending.hpp"
#include "errors/errors.hpp"
#include "in_process.hpp"
#include "support/gateway.hpp"

using namespace larkspan;
using namespace larkspan::cli;

namespace {

// The result holds two lists that run in parallel: attachments[i] and paths[i] come from the same
// value. A link leaves its path empty and a file leaves its URL empty, which is how the two are
// told apart later without losing the order given.
TEST(ParseAttachments, LinksAndFilesKeepTheirOrder) {
  // Blanks around the whole value and around the first "=" are dropped, as the first value shows.
  auto got = parseAttachments({" image = https://x.test/a.png?s=1=2 ", "video=@./clip.mp4",
                               "sticker=https://x.test/s", "file=@ ./r.pdf"});
  ASSERT_TRUE(got) << got.error().message();
  // Stops the test here if a value went missing, because the lines below index into both lists.
  ASSERT_EQ(got->attachments.size(), 4u);
  // Everything after the first "=" is the link; a link's type is the gateway's to judge.
  EXPECT_EQ(got->attachments[0].Type, "image");
  EXPECT_EQ(got->attachments[0].URL, "https://x.test/a.png?s=1=2");
  EXPECT_EQ(got->paths[0], "");
  EXPECT_EQ(got->attachments[1].URL, "");
  EXPECT_EQ(got->paths[1], "./clip.mp4");
  EXPECT_EQ(got->attachments[2].Type, "sticker");
  // What follows the "@" is kept as written, leading blank included, since a file name may start
  // with one.
  EXPECT_EQ(got->paths[3], " ./r.pdf");
}

TEST(ParseAttachments, MalformedValuesAreUsageErrors) {
  // A value that lacks its type, its "=", its link or its path gets this one text. A file with a
  // type outside the four gets a text that quotes the value instead.
  const std::string form =
      "--attachment must be <type>=<url> or <type>=@<file>, for example "
      "image=https://example.com/photo.png or image=@./a.png";
  // The type of a file is matched by exact case, so "Image" fails like "gif". The rows are keys of
  // a map: a repeated value would be dropped silently.
  const std::map<std::string, std::string> cases = {
      {"image", form},
      {"=https://x.test/a.png", form},
      {"image=", form},
      {"image=  ", form},
      {"image=@", form},
      {"Image=@./a.png",
       "--attachment Image=@./a.png: the type must be image, video, audio or file"},
      {"gif=@./a.gif", "--attachment gif=@./a.gif: the type must be image, video, audio or file"},
  };
  for (const auto& [value, want] : cases) {
    // A good value goes first, so each row also shows that one bad value fails the whole list.
    auto got = parseAttachments({"image=https://x.test/ok.png", value});
    ASSERT_FALSE(got) << value;
    EXPECT_EQ(got.error().message(), want) << value;
    EXPECT_EQ(exitCodeFor(got.error()), 2) << value;
  }
}

TEST(CheckSendShape, FirstBrokenRuleWins) {
  // Makes n images and then changes the type of the last one. images(2, "video") is therefore a
  // mix of an image and a video, while images(1, "video") is a lone video, which is allowed.
  // back() on an empty list is undefined, hence the test of n.
  auto images = [](int n, std::string last = "image") {
    std::vector<Attachment> list(n, Attachment{.Type = "image", .URL = "https://x.test/a.png"});
    if (n > 0) list.back().Type = last;
    return list;
  };
  struct Case {
    std::string text;
    std::vector<Attachment> attachments;
    std::string want;  // empty: passes
  };
  // The rules run in this order: something to send, not both kinds, no mix, then the count. Ten
  // images pass and eleven fail, so the limit includes 10.
  const Case cases[] = {
      {"hi", {}, ""},
      {"", images(1, "video"), ""},
      {"", images(10), ""},
      {"", {}, "--text or --attachment is required"},
      {"hi", images(1),
       "use --text or --attachment, not both: a message carries text or media, so send the text "
       "and the media as two messages"},
      {"", images(2, "video"),
       "only images can go together in one message: send each video, audio or file as its own "
       "message"},
      // Eleven with a video among them: the mix is named first.
      {"", images(11, "audio"),
       "only images can go together in one message: send each video, audio or file as its own "
       "message"},
      {"", images(11), "one message takes at most 10 images"},
  };
  for (const auto& c : cases) {
    Err e = checkSendShape(c.text, c.attachments);
    // Passing rows compare with an empty string, which is what a null Err gives as its message.
    EXPECT_EQ(e.message(), c.want) << c.attachments.size();
    // A passing row has no error, and its exit code would be 0, not 2.
    if (e) {
      EXPECT_EQ(exitCodeFor(e), 2);
    }
  }
}

using clitest::Outcome;

// The program in process, with a key and a base URL where nothing listens: a command that
// got as far as a request would fail with exit 10, not with its usage error.
Outcome runWithKey(std::vector<std::string> args) {
  // The config folder does not exist, so settings saved on the machine that runs the tests can't
  // change the outcome.
  return clitest::runMain(std::move(args), {{"LARKSPAN_API_KEY", "larkspan_test_abc"},
                                            {"LARKSPAN_BASE_URL", testsupport::closedPortURL()},
                                            {"LARKSPAN_CONFIG_DIR", "/nonexistent"}});
}

TEST(SendCommands, UsageErrorsComeBeforeAnyRequest) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs that overlap from sharing, and then deleting, one
  // folder.
  fs::path dir = fs::temp_directory_path() / ("larkspan-send-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string empty = (dir / "empty.png").string();
  // Opening the stream creates the file, and closing it at once leaves it with no bytes.
  std::ofstream(empty).close();
  // This name is never created, so rows that use it fail as soon as the command looks at the file.
  const std::string missing = (dir / "missing.png").string();
  const std::string c = "--conversation=ig#1#2";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Rows that break two rules fix the order of the checks. Text together with a missing file is
  // told about the two flags, and a missing file with --type Image or --wait-timeout 0s is told
  // about the flag. Flags are thus judged before the disk is touched.
  const Case cases[] = {
      {{"messages", "reply", "--text", "hi"}, "--conversation is required"},
      {{"messages", "reply", c, "--text", "hi", "--attachment", "image=@" + missing},
       "use --text or --attachment, not both"},
      {{"messages", "reply", c, "--attachment", "image=@" + missing},
       "cannot read " + missing + ": No such file or directory"},
      {{"messages", "reply", c, "--attachment", "image=@" + dir.string()},
       dir.string() + " is a folder, not a file"},
      // A device (or a FIFO) could answer without end, or hold the open until a writer comes.
      {{"messages", "reply", c, "--attachment", "image=@/dev/zero"},
       "/dev/zero is not a regular file"},
      {{"messages", "human-agent", c, "--actor", "a", "--attachment", "image=@/dev/null"},
       "/dev/null is not a regular file"},
      {{"attachments", "upload", c, "--file", "/dev/zero"}, "/dev/zero is not a regular file"},
      {{"messages", "reply", c, "--attachment", "image=@" + empty},
       empty + " is empty: there is nothing to upload"},
      {{"messages", "reply", c, "--text", "hi", "--wait-timeout", "0s"},
       "--wait-timeout must be more than 0, such as 90s or 5m"},
      {{"messages", "react", c, "--message", "mid.1"}, "pass --emoji or --remove, not both"},
      {{"messages", "react", c, "--message", "mid.1", "--emoji", "x", "--remove"},
       "pass --emoji or --remove, not both"},
      {{"messages", "react", c, "--emoji", "x"}, "--message is required"},
      {{"messages", "human-agent", c, "--text", "hi"},
       "--actor is required: name the human who wrote the message"},
      {{"attachments", "upload", c, "--file", missing, "--type", "Image"},
       "--type must be image, video, audio or file"},
      {{"attachments", "upload", c, "--file", missing, "--wait-timeout", "0s"},
       "--wait-timeout must be more than 0, such as 90s or 5m"},
      {{"attachments", "upload", "--file", missing}, "--conversation is required"},
      {{"attachments", "upload", c}, "--file is required"},
      {{"attachments", "upload", c, "--file", missing}, "cannot read " + missing},
  };
  for (const auto& k : cases) {
    auto r = runWithKey(k.args);
    EXPECT_EQ(r.code, 2) << k.args[1] << " " << r.err;
    // Looks for a part, because some rows give only the start of the message, such as "cannot
    // read" and the path without the reason.
    EXPECT_NE(r.err.find("error: " + k.want), std::string::npos) << r.err;
    // The error goes to stderr alone, so a script that reads stdout gets nothing it could take for
    // a result.
    EXPECT_EQ(r.out, "");
  }
  // Reached even when a row fails, as the loop uses EXPECT, which goes on, and not ASSERT, which
  // would return first.
  fs::remove_all(dir);
}

}  // namespace
