// The webhooks group: register, list, read, change, delete and test endpoints, and rotate their
// signing secrets. Its deliveries subgroup lives in deliveries.cpp, and listen in listen.cpp.
#include <algorithm>

#include "app.hpp"
#include "commands/webhooks.hpp"
#include "errors/errors.hpp"
#include "idcompletion.hpp"
#include "larkspan/client.hpp"
#include "registry.hpp"
#include "shared.hpp"

namespace larkspan::cli {

namespace {

// The event types an endpoint can subscribe to, in the order help texts list them.
const std::vector<std::string>& eventTypes() {
  // Built on the first call and shared by later ones, so every caller gets a reference to the same
  // vector. The help texts, the usage error and the check all read this one list; a new type is
  // added here alone.
  static const std::vector<std::string> types = {
      "message.received",  "message.sent",         "message.failed",     "test.event",
      "account.connected", "account.disconnected", "participant.updated"};
  return types;
}

// The separator goes in front of every name but the first, so there is none at the end:
// "message.received, message.sent, ..." and so on.
std::string eventTypeNames() {
  std::string joined;
  for (const auto& t : eventTypes()) joined += (joined.empty() ? "" : ", ") + t;
  return joined;
}

// Names are compared exactly: the gateway would refuse Message.Received after a request.
Err checkEventTypes(const std::vector<std::string>& names) {
  // Stops at the first unknown name, so one error names one type. An empty list passes, which lets
  // create go on without --events.
  for (const auto& name : names) {
    // The two calls may supply the ends of one range only because eventTypes() returns a reference
    // to its static vector. Returned by value, they would be iterators of two different vectors.
    if (std::find(eventTypes().begin(), eventTypes().end(), name) == eventTypes().end()) {
      return usagef("unknown event type %q: pick from %s", {name, eventTypeNames()});
    }
  }
  return nullptr;
}

// An absent list and an empty one both read as "(all)". Otherwise the names are joined by a bare
// comma, the form --events takes: message.sent and test.event give "message.sent,test.event".
std::string joinOrAll(const std::optional<std::vector<std::string>>& events) {
  if (!events || events->empty()) return "(all)";
  std::string joined;
  for (const auto& e : *events) joined += (joined.empty() ? "" : ",") + e;
  return joined;
}

// Seven headings are matched by position with the seven cells the row function returns, so a
// column has to be added or moved in both. The last function gives the id of a row. The shape is
// static, so the reference handed to listAll stays good after the command is built.
const listShape<Endpoint>& endpointShape() {
  static const listShape<Endpoint> shape{
      {"ID", "URL", "STATUS", "EVENTS", "SECRET_PREFIX", "SECONDARY", "CREATED_AT"},
      [](const Endpoint& ep) -> std::vector<std::string> {
        // The SECONDARY cell folds two fields into one: "until" and the expiry while the previous
        // secret is active, "-" otherwise, even if an expiry is set. endpointFields keeps the two
        // apart.
        return {ep.ID,
                ep.URL,
                ep.Status,
                joinOrAll(ep.Events),
                strOrDash(ep.SigningSecretPrefix),
                ep.SecondaryActive ? "until " + timeOrDash(ep.SecondaryExpiresAt) : "-",
                fmtTime(ep.CreatedAt)};
      },
      [](const Endpoint& ep) { return ep.ID; }};
  return shape;
}

// The rows shared by get, update, create and rotate: the first two reach them through
// endpointView, the others through emitEndpointWithSecret. A field added here shows up in all
// four. Pairs in a vector keep the order written here.
std::vector<std::pair<std::string, std::string>> endpointFields(const Endpoint& ep) {
  return {{"id", ep.ID},
          {"url", ep.URL},
          {"status", ep.Status},
          {"events", joinOrAll(ep.Events)},
          {"signing_secret_prefix", strOrDash(ep.SigningSecretPrefix)},
          {"secondary_active", boolStr(ep.SecondaryActive)},
          {"secondary_expires_at", timeOrDash(ep.SecondaryExpiresAt)},
          {"created_at", fmtTime(ep.CreatedAt)},
          {"updated_at", fmtTime(ep.UpdatedAt)}};
}

recordView endpointView(const Endpoint& ep) {
  return {.fields = endpointFields(ep), .quiet = ep.ID, .value = encodable(ep)};
}

// The secret goes to standard output once, and is never kept anywhere.
Err emitEndpointWithSecret(const app& a, const Result<EndpointWithSecret>& r, std::string note) {
  // The lambda holds `note` by reference and moves it out, so it has to run within this call and
  // no more than once: a second run could not count on the text still being there.
  return emitResult(a, r, [&](const EndpointWithSecret& made) {
    // The secret comes first, ahead of the endpoint's own rows, and it is also the quiet form in
    // place of the id. That is what lets a script capture it with -q.
    recordView v{.fields = {{"signing_secret", made.SigningSecret}},
                 .quiet = made.SigningSecret,
                 .value = encodable(made),
                 .note = std::move(note)};
    // Nine rows follow the secret, ten in all. One of them is signing_secret_prefix, so the
    // display prefix appears next to the full secret.
    auto rest = endpointFields(made.Endpoint);
    v.fields.insert(v.fields.end(), rest.begin(), rest.end());
    return v;
  });
}

std::unique_ptr<Command> webhooksCreateCommand(app& a) {
  struct Flags {
    std::string url;
    std::vector<std::string> events;
  };
  // The flag set gets raw pointers into this struct, while the run function shares its ownership.
  // That keeps the storage alive after this function returns; a local struct would leave the
  // pointers dangling by the time the flags are parsed.
  auto f = std::make_shared<Flags>();
  auto c = std::make_unique<Command>();
  c->use = "create";
  c->shortText = "Register an endpoint and get its signing secret";
  c->longText =
      "Register an endpoint (POST /v1/webhooks) and print it with its signing secret. The\n"
      "secret is shown exactly once: store it now, for the receiver needs it to verify every\n"
      "delivery. --quiet prints only the secret.\n"
      "\n"
      "Without --events the endpoint gets every event type. The URL must be HTTPS on a public\n"
      "host; the gateway refuses private and loopback addresses with invalid_request and the\n"
      "reason in the detail (exit 5).";
  // The doubled backslash before the newline prints as one backslash at the end of the line, so
  // the two-line example can be pasted into a shell as it is.
  c->example =
      "  # Every event type\n"
      "  larkspan webhooks create --url https://example.com/hooks\n"
      "\n"
      "  # Only messages, with the secret alone captured by a script\n"
      "  secret=$(larkspan webhooks create --url https://example.com/hooks \\\n"
      "    --events message.received,message.sent -q)";
  c->args = noArgs;
  c->flags().addString(&f->url, "url", 0, "",
                       "HTTPS endpoint the gateway POSTs deliveries to (required)");
  c->flags().addStringSlice(
      &f->events, "events", 0, {},
      "event types to subscribe to, comma separated (default: all): " + eventTypeNames());
  c->run = a.run([&a, f](Command& cmd, const Args&) -> Err {
    // An empty value counts as a missing one, since the flag's default is empty too. Nothing else
    // about the URL is checked here: the scheme and the host are left to the gateway.
    if (f->url.empty()) return usagef("--url is required", {});
    // The names are checked after splitting, in the form they are sent. With no --events the list
    // is empty and goes to Create that way, which subscribes the endpoint to every type.
    const std::vector<std::string> events = splitList(f->events);
    if (Err e = checkEventTypes(events)) return e;
    // Asked for only once the flags have passed, so a usage mistake is reported before a client is
    // needed. That is why this command uses run and not runWithClient.
    auto client = a.client();
    if (!client) return client.error();
    return emitEndpointWithSecret(
        a, (*client)->Webhooks.Create(cmd.context(), {.URL = f->url, .Events = events}),
        "Store the signing secret now: it is shown exactly once.");
  });
  return c;
}

std::unique_ptr<Command> webhooksListCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "list";
  c->shortText = "List the workspace's live endpoints";
  c->longText =
      "List the workspace's endpoints (GET /v1/webhooks). Deleted endpoints are not listed.\n"
      "SECRET_PREFIX is a display prefix of the current secret, and SECONDARY shows until when\n"
      "the previous secret still signs after a rotation. --quiet prints only the ids.";
  c->example =
      "  # The endpoints as a table\n"
      "  larkspan webhooks list\n"
      "\n"
      "  # As JSON\n"
      "  larkspan webhooks list -o json";
  c->args = noArgs;
  // The member pointer picks which of the client's resources is listed, and the shape says how its
  // rows look, so the command needs no run function of its own.
  c->run = listAll<&Client::Webhooks>(a, endpointShape());
  return c;
}

std::unique_ptr<Command> webhooksGetCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "get <id>";
  c->shortText = "Show one endpoint";
  c->longText =
      "Show one endpoint (GET /v1/webhooks/<id>; the id is escaped for you). The secret itself\n"
      "is never shown again, only its display prefix. A deleted endpoint, or one of another\n"
      "workspace, is endpoint_not_found (exit 4). --quiet prints only the id.";
  c->example =
      "  # One endpoint\n"
      "  larkspan webhooks get we_123\n"
      "\n"
      "  # As YAML\n"
      "  larkspan webhooks get we_123 -o yaml";
  c->args = exactArgs(1, {"<id>"});
  c->completeArgs = completeIds(a, {endpointIds});
  // There are no flags to check first, so the client can be had up front. args[0] is there because
  // exactArgs(1) admits exactly one argument; the other commands that take an id rely on the same.
  c->run = a.runWithClient([&a](Command& cmd, const Args& args, const Client& client) -> Err {
    return emitResult(a, client.Webhooks.Get(cmd.context(), args[0]), endpointView);
  });
  return c;
}

std::unique_ptr<Command> webhooksUpdateCommand(app& a) {
  struct Flags {
    std::string url;
    std::vector<std::string> events;
    bool allEvents = false, enabled = false, disabled = false;
  };
  auto f = std::make_shared<Flags>();
  auto c = std::make_unique<Command>();
  c->use = "update <id>";
  c->shortText = "Change an endpoint's URL or events, or pause and resume it";
  c->longText =
      "Change an endpoint (PATCH /v1/webhooks/<id>): only what is given changes. --events\n"
      "replaces the filter and --all-events clears it, so the endpoint gets every event type.\n"
      "--disabled pauses deliveries: events that arrive while the endpoint is paused are not\n"
      "kept for later, while deliveries already retrying go on. --enabled resumes them.\n"
      "--quiet prints only the id.";
  c->example =
      "  # Pause an endpoint\n"
      "  larkspan webhooks update we_123 --disabled\n"
      "\n"
      "  # Move it and subscribe it to every event type\n"
      "  larkspan webhooks update we_123 --url https://example.com/v2/hooks --all-events";
  c->args = exactArgs(1, {"<id>"});
  c->completeArgs = completeIds(a, {endpointIds});
  auto& fl = c->flags();
  fl.addString(&f->url, "url", 0, "", "new HTTPS endpoint URL");
  fl.addStringSlice(&f->events, "events", 0, {},
                    "new event type filter, comma separated: " + eventTypeNames());
  fl.addBool(&f->allEvents, "all-events", 0, false,
             "clear the event filter (subscribe to every event)");
  fl.addBool(&f->enabled, "enabled", 0, false, "resume deliveries (status active)");
  fl.addBool(&f->disabled, "disabled", 0, false, "pause deliveries (status paused)");
  c->run = a.run([&a, f](Command& cmd, const Args& args) -> Err {
    // Without this check the later flag would win silently: Status would be set to "active" and
    // then overwritten with "paused".
    if (f->enabled && f->disabled) {
      return usagef("--enabled and --disabled are mutually exclusive", {});
    }
    // Looks at the values before they are split, so an --events holding only blank items still
    // conflicts with --all-events.
    if (!f->events.empty() && f->allEvents) {
      return usagef("--events and --all-events are mutually exclusive", {});
    }
    // Each field has a value that means "leave as it is": an empty URL, an empty Status, and
    // Events without a list. Events has three states: no list keeps the filter, an empty list
    // clears it, and a filled one replaces it.
    UpdateWebhookParams params;
    params.URL = f->url;
    if (f->allEvents) {
      // Sets an empty list, which is not the same as no list: it counts as a change in the check
      // below and is what clears the filter.
      params.Events.emplace();
    } else if (!f->events.empty()) {
      // For --events "," nothing is left after splitting, the check passes and Events stays unset.
      // Given alone, that ends in the "nothing to update" error; passing the empty list on would
      // have cleared the filter instead.
      std::vector<std::string> events = splitList(f->events);
      if (Err e = checkEventTypes(events)) return e;
      // Only blank items: no filter was given after all.
      if (!events.empty()) params.Events = std::move(events);
    }
    if (f->enabled) params.Status = "active";
    if (f->disabled) params.Status = "paused";
    // Tests the built params rather than the flags, so values that came to nothing count as not
    // given: an empty --url, blank events, or --enabled=false. --all-events passes because its
    // empty list is set.
    if (params.URL.empty() && !params.Events && params.Status.empty()) {
      return usagef(
          "nothing to update: pass --url, --events, --all-events, --enabled or --disabled", {});
    }
    auto client = a.client();
    if (!client) return client.error();
    return emitResult(a, (*client)->Webhooks.Update(cmd.context(), args[0], params), endpointView);
  });
  return c;
}

std::unique_ptr<Command> webhooksDeleteCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "delete <id>";
  c->shortText = "Delete an endpoint";
  c->longText =
      "Delete an endpoint (DELETE /v1/webhooks/<id>). Deliveries to it stop at once and its\n"
      "signing material is erased; the id and the delivery history remain, and the endpoint is\n"
      "no longer listed. Deleting it again succeeds and changes nothing.\n"
      "\n"
      "At a terminal the command asks first; --yes skips the question. --quiet prints nothing.";
  c->example =
      "  # Delete after a confirmation\n"
      "  larkspan webhooks delete we_123\n"
      "\n"
      "  # In a script\n"
      "  larkspan webhooks delete we_123 --yes";
  c->args = exactArgs(1, {"<id>"});
  c->completeArgs = completeIds(a, {endpointIds});
  c->run = a.runConfirmed("Delete endpoint %s? Deliveries to it stop now.",
                          [&a](Command& cmd, const Args& args, const Client& client) -> Err {
                            // Delete returns only an error and no record, so the id printed is the
                            // one that was typed. Returning early on failure keeps "deleted" from
                            // being reported for a call that failed.
                            if (Err e = client.Webhooks.Delete(cmd.context(), args[0])) return e;
                            return emitDone(a, "id", args[0], "deleted");
                          });
  return c;
}

std::unique_ptr<Command> webhooksRotateCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "rotate <id>";
  c->shortText = "Issue a new signing secret with a 24 hour overlap";
  c->longText =
      "Issue a new signing secret (POST /v1/webhooks/<id>/rotate) and print it, exactly once.\n"
      "The previous secret keeps signing for 24 hours: every delivery in that overlap carries\n"
      "two v1 signatures, one per secret, so receivers can switch without missing a delivery.\n"
      "\n"
      "At a terminal the command asks first; --yes skips the question. --quiet prints only the\n"
      "new secret.";
  c->example =
      "  # Rotate after a confirmation\n"
      "  larkspan webhooks rotate we_123\n"
      "\n"
      "  # In a script, capturing the new secret\n"
      "  secret=$(larkspan webhooks rotate we_123 --yes -q)";
  c->args = exactArgs(1, {"<id>"});
  c->completeArgs = completeIds(a, {endpointIds});
  c->run = a.runConfirmed(
      "Rotate the signing secret for %s? The old one keeps verifying for 24 hours, then stops.",
      [&a](Command& cmd, const Args& args, const Client& client) -> Err {
        // Takes the same path as create, so the new secret is the first row and the quiet form.
        // The call is made only from inside the confirmed function, after the question or --yes.
        return emitEndpointWithSecret(a, client.Webhooks.RotateSecret(cmd.context(), args[0]),
                                      "Store the new signing secret now: it is shown exactly "
                                      "once. The previous secret keeps signing for 24 hours.");
      });
  return c;
}

std::unique_ptr<Command> webhooksTestCommand(app& a) {
  auto c = std::make_unique<Command>();
  c->use = "test <id>";
  c->shortText = "Send a test.event through the real delivery path";
  c->longText =
      "Queue a test.event for the endpoint (POST /v1/webhooks/<id>/test). It is signed and\n"
      "delivered asynchronously like any other event; the command prints the id of the delivery\n"
      "that carries it, to look for in webhooks deliveries list. --quiet prints nothing.";
  c->example =
      "  # Test an endpoint, then look at its latest deliveries\n"
      "  larkspan webhooks test we_123\n"
      "  larkspan webhooks deliveries list we_123 --limit 5";
  c->args = exactArgs(1, {"<id>"});
  c->completeArgs = completeIds(a, {endpointIds});
  c->run = a.runWithClient([&a](Command& cmd, const Args& args, const Client& client) -> Err {
    return emitResult(a, client.Webhooks.Test(cmd.context(), args[0]), [](const auto& r) {
      // No quiet form is set, in keeping with the help text's promise that --quiet prints nothing.
      // The id shown is the delivery's, not the endpoint's that was passed in.
      return recordView{.fields = {{"delivery_id", r.DeliveryID}},
                        .value = encodable(r),
                        .note =
                            "Test event queued. It is delivered asynchronously; poll the "
                            "deliveries or your receiver."};
    });
  });
  return c;
}

}  // namespace

// Stands outside the unnamed namespace because other files of the family use it. The arguments
// already typed are ignored: the same endpoints are offered whatever came before.
std::vector<command::Candidate> endpointIds(const Context& ctx, const Client& client, const Args&) {
  std::vector<command::Candidate> out;
  // A failed request is dropped and the result stays empty, so completion offers nothing instead
  // of putting an error in the middle of the user's command line.
  if (auto list = client.Webhooks.List(ctx)) {
    for (const auto& ep : *list) out.push_back({ep.ID, ep.URL});
  }
  return out;
}

void registerWebhooksCommands(commandRegistry& r) {
  // Has to be a reference: the lines below fill in the group held by the registry, and on a copy
  // they would be lost.
  commandGroup& g = r.addGroup(
      {.name = "webhooks", .shortText = "Manage webhook endpoints and their deliveries"});
  g.overview = {{overviewSentence::api, 30, "webhook endpoints and their deliveries (webhooks)"}};
  // These are the functions that build the commands, not built commands, so each must keep the
  // signature that takes the app and returns a new Command. A command missing from this list is
  // not part of the group.
  g.commands = {webhooksCreateCommand, webhooksListCommand,   webhooksGetCommand,
                webhooksUpdateCommand, webhooksDeleteCommand, webhooksRotateCommand,
                webhooksTestCommand};
  // The 24 hour overlap is stated here and again in rotate's short text, long text, question and
  // note, and the rule on URLs in create's help. Nothing ties these wordings together, so they
  // have to be changed together.
  g.longText =
      "Manage the HTTPS endpoints the gateway POSTs signed events to, and their delivery logs.\n"
      "\n"
      "Registering an endpoint returns its signing secret exactly once; afterwards only a\n"
      "display prefix of the current secret is shown. Rotating issues a new secret, and the\n"
      "previous one keeps signing for 24 hours: every delivery in that overlap carries two v1\n"
      "signatures, so a receiver holding either secret keeps verifying. A paused endpoint misses\n"
      "the events that arrive while it is paused. The URL must be HTTPS on a public host:\n"
      "private and loopback addresses are refused with invalid_request (exit 5).";
  // The register example is split over two literals but prints as one line: the first piece ends
  // in a space and has no newline.
  g.example =
      "  # Register an endpoint for incoming messages and keep its secret\n"
      "  larkspan webhooks create --url https://example.com/hooks --events message.received "
      "-o json\n"
      "\n"
      "  # Send a test event through the real delivery path\n"
      "  larkspan webhooks test we_123";
}

}  // namespace larkspan::cli
