// The audit group: the workspace's trail of admin actions, one page at a time or every page.
#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/client.hpp"
#include "shared.hpp"

namespace larkspan::cli {

namespace {

std::vector<std::string> auditRow(const AuditEntry& a) {
  return {a.ID, fmtTime(a.At), a.Action, a.Resource, a.Actor, strOrDash(a.IP)};
}

}  // namespace

std::unique_ptr<Command> app::auditCommand() {
  auto c = std::make_unique<Command>();
  c->use = "audit";
  c->shortText = "Read the workspace's audit trail";
  c->longText =
      "The audit trail records every admin action in the workspace: key creation and\n"
      "revocation, webhook changes and replays, sign-ins, invites and membership changes. A\n"
      "message send is not an entry (its send attempt is the record), and entries never carry\n"
      "message content, tokens or secrets.";
  c->example =
      "  # The latest entries\n"
      "  larkspan audit list\n"
      "\n"
      "  # The whole trail as JSON\n"
      "  larkspan audit list --all -o json";
  c->add(auditListCommand());
  return c;
}

std::unique_ptr<Command> app::auditListCommand() {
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
  page->bind(*c);
  c->run = run([this, page](Command& cmd, const Args&) -> Err {
    if (Err e = page->validate()) return e;
    auto client = this->client();
    if (!client) return client.error();
    ListAuditParams params;
    params.Limit = page->limit;
    params.Cursor = page->cursor;
    const AuditService& service = (*client)->Audit;
    listShape<AuditEntry> shape{{"ID", "AT", "ACTION", "RESOURCE", "ACTOR", "IP"},
                                auditRow,
                                [](const AuditEntry& a) { return a.ID; }};
    return printPages(
        *this, page->all, shape, [&] { return service.List(cmd.context(), params); },
        [&] { return service.All(cmd.context(), params); }, [](AuditEntry&) {});
  });
  return c;
}

}  // namespace larkspan::cli
