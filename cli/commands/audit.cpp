// The audit group: the workspace's trail of admin actions, one page at a time or every page.
#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "registry.hpp"
#include "shared.hpp"

namespace larkspan::cli {

namespace {

// Describes how one audit entry is listed, with the entry id as the quiet value. The static is
// built once and outlives auditListCommand, which passes it on by reference.
const listShape<AuditEntry>& auditShape() {
  static const listShape<AuditEntry> shape{{"ID", "AT", "ACTION", "RESOURCE", "ACTOR", "IP"},
                                           [](const AuditEntry& entry) -> std::vector<std::string> {
                                             // Six cells for six headers, matched by position, so
                                             // both lists must change together. Only the IP gets a
                                             // dash when it has no value; the other cells are
                                             // printed as they come.
                                             return {entry.ID,     fmtTime(entry.At),
                                                     entry.Action, entry.Resource,
                                                     entry.Actor,  strOrDash(entry.IP)};
                                           },
                                           [](const AuditEntry& entry) { return entry.ID; }};
  return shape;
}

std::unique_ptr<Command> auditListCommand(app& a) {
  // Shared between the command's flags, which write the paging options, and the list function,
  // which reads them when the command runs. Shared ownership lets the options outlive this
  // function.
  auto page = std::make_shared<listOptions>();
  auto c = std::make_unique<Command>();
  c->use = "list";
  c->shortText = "List audit entries, most recent first";
  c->longText =
      "List the audit trail (GET /v1/audit), most recent first. One page is printed, with\n"
      "next_cursor on standard error (table) or in the output (json, yaml); --all walks every\n"
      "page. --quiet prints only the entry ids.";
  c->example =
      "  # The latest page\n"
      "  larkspan audit list\n"
      "\n"
      "  # The next page\n"
      "  larkspan audit list --cursor <next_cursor>";
  c->args = noArgs;
  // Registers the paging flags, such as --cursor and --all, on this command. The same object must
  // go to pagedList below: with another one, the flags would parse but have no effect on the
  // listing.
  page->bind(*c);
  c->run = pagedList<ListAuditParams, &Client::Audit>(a, page, auditShape());
  return c;
}

}  // namespace

void registerAuditCommands(commandRegistry& r) {
  commandGroup& g = r.addGroup({.name = "audit", .shortText = "Read the workspace's audit trail"});
  g.overview = {{overviewSentence::api, 80, "reads the audit trail (audit)"}};
  // A list with one builder; a further audit command would be added here to become part of the
  // group.
  g.commands = {auditListCommand};
  g.longText =
      "The audit trail records every admin action in the workspace: key creation and\n"
      "revocation, webhook changes and replays, sign-ins, invites and membership changes. A\n"
      "message send is not an entry (its send attempt is the record), and entries never carry\n"
      "message content, tokens or secrets.";
  g.example =
      "  # The latest entries\n"
      "  larkspan audit list\n"
      "\n"
      "  # The whole trail as JSON\n"
      "  larkspan audit list --all -o json";
}

}  // namespace larkspan::cli
