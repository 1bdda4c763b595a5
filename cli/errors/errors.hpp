// The shell's error kinds, the constructors commands use, the mapping of any error to an exit
// code, and the texts of the reports.
#pragma once

#include <chrono>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "larkspan/errors.hpp"

namespace larkspan::cli {

// The command line was wrong: exit 2. Its message is the cause's.
class usageError final : public ErrorNode {
 public:
  explicit usageError(Err err) : ErrorNode({}, std::move(err)) {}
  std::string message() const override { return cause().message(); }
};

// An expected failure that needs a particular exit code.
class exitError final : public ErrorNode {
 public:
  exitError(int code, Err err) : ErrorNode({}, std::move(err)), Code(code) {}
  int Code;
  std::string message() const override {
    return cause() ? cause().message() : "exit " + std::to_string(Code);
  }
};

inline Err newErrorf(std::string_view fmt, std::initializer_list<FmtArg> args) {
  return errorf(fmt, args);
}
inline Err usagef(std::string_view fmt, std::initializer_list<FmtArg> args) {
  return makeErr<usageError>(errorf(fmt, args));
}
// Null stays null, so a command can return withExit(4, call()) whatever call() gave.
inline Err withExit(int code, Err err) {
  return err ? makeErr<exitError>(code, std::move(err)) : nullptr;
}

// A hold or upload wait of a command that ran out, said in the command line's terms: the limit
// as the user gave it (a wait of 200ms ran out "after 200ms", not "after 0s"), and nothing of
// the library's own advice, which names functions a command-line user cannot call. The library's
// record stays the cause, so the exit code and the report's hint and detail follow from it.
// Any other error comes back unchanged.
Err waitRanOut(Err err, std::chrono::nanoseconds limit);

int exitCodeFor(const Err& err);
int exitCodeForAPI(const Error& err);
// One row of the exit-code table: a code and what ends a run with it.
struct exitCodeRow {
  int code;
  std::string_view meaning;
};
// The exit-code table, in order of code; the root help and the manual pages show it.
std::span<const exitCodeRow> exitCodeTable();
// The exit-code table as the root help shows it, without a final newline.
std::string exitCodeHelp();

// The text of a network failure: "Get https://...: cause" for a request that could not be
// completed, else the message without the library's prefix.
std::string networkMessage(const Err& err);
std::string trimLarkspanPrefix(std::string_view text);
std::string itoa(long long n);
// The system's text for an errno value, as the cause of a report ("open %s: %w").
Err errnoError(int code);

}  // namespace larkspan::cli
