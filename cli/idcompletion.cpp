// Ids offered at completion time: the arguments that name a resource are completed from the
// gateway, with the active profile's credentials and a short limit. Completion must never stall a
// prompt or print into it, so no key, no network or a slow gateway simply offers nothing.
#include <chrono>

#include "app.hpp"
#include "command/completion.hpp"
#include "larkspan/client.hpp"
#include "output/safetext.hpp"

namespace larkspan::cli {

namespace {

using command::Candidate;

// How long a Tab may wait for the gateway.
constexpr auto kCompletionLimit = std::chrono::seconds(1);
// One page is what a list at a prompt can show anyway.
constexpr int kPageSize = 50;

using Fetch = std::vector<Candidate> (*)(const Context& ctx, const Client& client,
                                         const Args& before);

// "who on platform", leaving out a part that is empty (a gateway may send an empty handle
// rather than none): a description never starts with a blank or names nobody.
std::string onPlatform(std::string_view who, std::string_view platform) {
  if (who.empty()) return std::string(platform);
  if (platform.empty()) return std::string(who);
  return std::string(who) + " on " + std::string(platform);
}

std::vector<Candidate> endpoints(const Context& ctx, const Client& client, const Args&) {
  std::vector<Candidate> out;
  if (auto list = client.Webhooks.List(ctx)) {
    for (const auto& ep : *list) out.push_back({ep.ID, ep.URL});
  }
  return out;
}

std::vector<Candidate> conversations(const Context& ctx, const Client& client, const Args&) {
  std::vector<Candidate> out;
  ListConversationsParams params;
  params.Limit = kPageSize;
  if (auto page = client.Conversations.List(ctx, params)) {
    for (const auto& c : page->Items) {
      auto given = [](const std::optional<std::string>& s) { return s && !s->empty(); };
      std::string who = given(c.ParticipantUsername) ? "@" + *c.ParticipantUsername
                        : given(c.ParticipantHandle) ? *c.ParticipantHandle
                                                     : c.ParticipantID;
      out.push_back({c.ID, onPlatform(who, c.Platform)});
    }
  }
  return out;
}

// The deliveries of the endpoint named before.
std::vector<Candidate> deliveries(const Context& ctx, const Client& client, const Args& before) {
  std::vector<Candidate> out;
  ListDeliveriesParams params;
  params.Limit = kPageSize;
  if (auto page = client.Webhooks.Deliveries.List(ctx, before.at(0), params)) {
    for (const auto& d : page->Items) out.push_back({d.DeliveryID, d.EventType + ", " + d.Status});
  }
  return out;
}

// Active keys only: a revoked one has nothing left to revoke.
std::vector<Candidate> keys(const Context& ctx, const Client& client, const Args&) {
  std::vector<Candidate> out;
  if (auto list = client.Keys.List(ctx)) {
    for (const auto& k : *list) {
      if (k.Status == "revoked") continue;
      out.push_back({k.ID, k.Prefix + (k.Label.empty() ? "" : ", " + k.Label)});
    }
  }
  return out;
}

std::vector<Candidate> accounts(const Context& ctx, const Client& client, const Args&) {
  std::vector<Candidate> out;
  if (auto list = client.Accounts.List(ctx)) {
    for (const auto& a : *list) out.push_back({a.AccountKey, onPlatform(a.Handle, a.Platform)});
  }
  return out;
}

struct idSource {
  std::string_view command;  // its words after the program name
  std::size_t position;      // the positional argument it completes, from 0
  Fetch fetch;
};

// A command that takes an id gets one line here. A command missing from the tree is skipped.
constexpr idSource kIdSources[] = {
    {"webhooks get", 0, endpoints},
    {"webhooks update", 0, endpoints},
    {"webhooks delete", 0, endpoints},
    {"webhooks rotate", 0, endpoints},
    {"webhooks test", 0, endpoints},
    {"webhooks deliveries list", 0, endpoints},
    {"webhooks deliveries summary", 0, endpoints},
    {"webhooks deliveries replay", 0, endpoints},
    {"webhooks deliveries replay", 1, deliveries},
    {"webhooks deliveries replay-all", 0, endpoints},
    {"conversations get", 0, conversations},
    {"conversations erase", 0, conversations},
    {"keys revoke", 0, keys},
    {"accounts disconnect", 0, accounts},
};

Command* findCommand(Command& root, std::string_view words) {
  Command* cmd = &root;
  while (cmd && !words.empty()) {
    auto space = words.find(' ');
    cmd = cmd->child(words.substr(0, space));
    words = space == std::string_view::npos ? "" : words.substr(space + 1);
  }
  return cmd;
}

}  // namespace

void app::attachIdCompletion(Command& root) {
  for (const auto& source : kIdSources) {
    Command* cmd = findCommand(root, source.command);
    if (!cmd) continue;
    cmd->completeArgs = [this, cmd](Command& at, const Args& before,
                                    std::string_view) -> std::vector<Candidate> {
      for (const auto& s : kIdSources) {
        if (findCommand(at.root(), s.command) != cmd || s.position != before.size()) continue;
        auto client = this->client();
        if (!client) return {};
        auto found = s.fetch(at.context().withTimeout(kCompletionLimit), **client, before);
        // The gateway's texts go to the terminal: shown, never obeyed.
        for (auto& c : found) c.description = visibleControls(c.description, false);
        return found;
      }
      return {};
    };
  }
}

}  // namespace larkspan::cli
