// The yes/no question before revoke, disconnect, delete, rotate and erase.
#include <cctype>

#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "platform/input.hpp"
#include "shared.hpp"

namespace larkspan::cli {

// A replaceable pointer through which both confirm and confirmErase decide whether someone can be
// asked.
bool (*confirmIsTerminal)(const command::Input& in) = isTerminal;

// Returns null only for "y" or "yes" in either case; an empty line is a no.
Err app::ask(Command& cmd, const std::string& question) const {
  (void)stderr_->write(question + " [y/N] ");
  std::string answer;
  char c;
  // A Ctrl-C at the question cancels the run (exit 10) like any other wait, rather than
  // counting as a no.
  InputReader reader(cmd.context(), cmd.in());
  for (;;) {
    auto n = reader.read(&c, 1);
    // Returned without withExit(1), so that the cancellation itself settles the exit code.
    if (!n && is(n.error(), Canceled())) return errorf("read the answer: %w", {n.error()});
    if (!n) return withExit(1, errorf("read the answer: %w", {n.error()}));
    // The count is tested first because c holds nothing new at end of input. A "y" ended without a
    // newline still counts.
    if (*n == 0 || c == '\n') break;
    answer += c;
  }
  std::string word;
  std::size_t b = answer.find_first_not_of(" \t\r\v\f");
  if (b != std::string::npos) word = answer.substr(b, answer.find_last_not_of(" \t\r\v\f") - b + 1);
  // The cast matters: tolower is undefined for a negative char other than EOF.
  for (auto& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (word == "y" || word == "yes") return nullptr;
  return withExit(1, newError("cancelled: nothing was changed (pass --yes to skip the question)"));
}

Err app::confirm(Command& cmd, const std::string& question) const {
  if (yes) return nullptr;
  // Scripts and pipes are never asked.
  if (!confirmIsTerminal(cmd.in())) return nullptr;
  return ask(cmd, question);
}

// Asks before building the client, so a refusal needs no credentials. The question is copied
// because the returned body outlives this call.
Body app::runConfirmed(std::string_view question, clientBody body) {
  return run([this, question = std::string(question), body = std::move(body)](
                 Command& cmd, const Args& args) -> Err {
    if (Err e = confirm(cmd, format(question, {args.at(0)}))) return e;
    auto made = client();
    if (!made) return made.error();
    return body(cmd, args, **made);
  });
}

// Unlike confirm, input that is not a terminal means refusal here, with exit 2, unless yes is set.
Err app::confirmErase(Command& cmd, const std::string& question) const {
  if (yes) return nullptr;
  if (confirmIsTerminal(cmd.in())) return ask(cmd, question);
  return withExit(2, newError("erasing data needs --yes when no one is at a terminal: nothing "
                              "was changed"));
}

}  // namespace larkspan::cli
