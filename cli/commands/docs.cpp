// The docs group: write the Markdown command reference, and check that a committed one is current.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app.hpp"
#include "docs/reference.hpp"
#include "errors/errors.hpp"
#include "platform/folders.hpp"
#include "platform/input.hpp"
#include "registry.hpp"

namespace larkspan::cli {

namespace {

// Renders the command reference from the live command tree and either writes it out or compares it
// with a file on disk. Both commands call Reference on the root of the running command, so the
// text covers the whole tree and not just this group. Generate passes the text to writeFile, or
// straight to standard output; check reads the file back through readFile and compares the two
// strings. Both end a successful run in emitStatus. registerDocsCommands hands the two builder
// functions to the registry.
Err writeFile(const std::string& path, std::string_view data) {
  if (Err e = makeFolders(std::filesystem::path(path).parent_path().string(), 0755)) return e;
  // O_TRUNC empties an existing file before the first byte is written, so a failure further down
  // leaves a short or empty file, not the old one. Mode 0644 applies only when the file is
  // created, and the umask may narrow it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errorf("open %s: %w", {path, errnoError(errno)});
  // write may take fewer bytes than it was given: if it takes 4096 of 10000, the loop goes round
  // again with the remaining 5904. An interrupted call is repeated with nothing removed.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close runs, because close may set errno itself and the message would then give
      // the wrong cause.
      int code = errno;
      ::close(fd);
      return errorf("write %s: %w", {path, errnoError(code)});
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return errorf("write %s: %w", {path, errnoError(errno)});
  return nullptr;
}

// The reference is a few hundred kilobytes; a file far past that is not one.
constexpr std::size_t kMaxReferenceBytes = 16 << 20;

Result<std::string> readFile(const std::string& path) {
  auto file = RegularFile::open(path);
  if (!file) return fail(file.error());
  return file->readAll(kMaxReferenceBytes, newError("larger than any reference"));
}

struct docsStatus {
  std::string path;
  std::string status;
};

void encode(Encoder& e, const docsStatus& s) {
  e.beginObject();
  e.key("path");
  e.string(s.path);
  e.key("status");
  e.string(s.status);
  e.endObject();
}

Err emitStatus(const app& a, const docsStatus& s) {
  return a.emitRecord(
      {.fields = {{"path", s.path}, {"status", s.status}}, .quiet = s.path, .value = encodable(s)});
}

// The flag parser stores the path through the raw pointer, while the run callback holds the shared
// pointer, which keeps the string alive after this function returns. The app is captured by
// reference and must outlive the command.
std::unique_ptr<Command> docsGenerateCommand(app& a) {
  auto out = std::make_shared<std::string>();
  auto c = std::make_unique<Command>();
  c->use = "generate";
  c->shortText = "Write the Markdown command reference";
  c->longText =
      "Render the reference from the command tree (the global flags, then a section per\n"
      "command) and write it to --out, creating missing folders. With --out - the reference\n"
      "goes to standard output and nothing else is printed.";
  c->example =
      "  # Rewrite the committed reference\n"
      "  larkspan docs generate\n"
      "\n"
      "  # Read it in a pager\n"
      "  larkspan docs generate --out - | less";
  c->args = noArgs;
  c->flags().addString(out.get(), "out", 0, std::string(kReferencePath),
                       "output path, or - for stdout");
  c->run = a.run([&a, out](Command& cmd, const Args&) -> Err {
    std::string doc = Reference(cmd.root());
    // Returns before emitStatus, so no status record gets mixed into the Markdown. Only the exact
    // value "-" is treated this way.
    if (*out == "-") return a.stdout_->write(doc);
    if (Err e = writeFile(*out, doc)) return e;
    return emitStatus(a, {*out, "wrote"});
  });
  return c;
}

std::unique_ptr<Command> docsCheckCommand(app& a) {
  auto file = std::make_shared<std::string>();
  auto c = std::make_unique<Command>();
  c->use = "check";
  c->shortText = "Exit 1 when the committed reference is stale";
  c->longText =
      "Render the reference in memory and compare it byte for byte with --file. When they\n"
      "differ, or the file cannot be read, exit 1 with the larkspan docs generate command that\n"
      "brings the file up to date.";
  c->example =
      "  # Check the committed reference\n"
      "  larkspan docs check\n"
      "\n"
      "  # Check a copy elsewhere\n"
      "  larkspan docs check --file build/reference.md";
  c->args = noArgs;
  c->flags().addString(file.get(), "file", 0, std::string(kReferencePath),
                       "the reference file to compare");
  c->run = a.run([&a, file](Command& cmd, const Args&) -> Err {
    std::string doc = Reference(cmd.root());
    auto onDisk = readFile(*file);
    // A missing file lands here too, so a reference that was never generated gives exit 1 and the
    // command that creates it.
    if (!onDisk) {
      return withExit(1, errorf("%s: %w; run \"larkspan docs generate --out %s\"",
                                {*file, onDisk.error(), *file}));
    }
    // Nothing is normalised first: one extra newline at the end of the file is enough to make it
    // stale.
    if (*onDisk != doc) {
      return withExit(
          1, errorf("%s is stale; run \"larkspan docs generate --out %s\"", {*file, *file}));
    }
    return emitStatus(a, {*file, "current"});
  });
  return c;
}

}  // namespace

void registerDocsCommands(commandRegistry& r) {
  commandGroup& g =
      r.addGroup({.name = "docs", .shortText = "Generate and check the command reference"});
  g.commands = {docsGenerateCommand, docsCheckCommand};
  g.longText =
      "The command reference is one Markdown file generated from the command tree: every\n"
      "command's synopsis, description, examples and flags, after the global flags. It is kept\n"
      "by default at docs/cli/reference.md; generate rewrites it and check tells whether it is\n"
      "current.";
  g.example =
      "  # Rewrite the committed reference after changing a command\n"
      "  larkspan docs generate\n"
      "\n"
      "  # Fail a build when the reference is stale\n"
      "  larkspan docs check";
}

}  // namespace larkspan::cli
