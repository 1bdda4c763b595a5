/*
 * Fills a store with one of three named data sets, linked accounts included. applySeed validates
 * the options and dispatches through a table to one function per set. The demo and large sets
 * first write threads into the workspace's inbox, then turn rows of a constant account table into
 * LinkedAccount records. Both sides spell out the account ids separately, so those ids have to
 * agree for threads and accounts to match.
 */
#include "gateway/seeds/seed.hpp"

#include <array>

#include "gateway/seeds/kit.hpp"

namespace gateway {
namespace {

// The second workspace of the demo, reachable with an operator key only: cross-workspace
// reads must find nothing of it with the gateway's own key.
constexpr std::string_view kOtherWorkspace = "harbor";

using namespace std::chrono_literals;

// A compile-time row that linkAccount copies into a LinkedAccount. Times are stored as an age,
// since the base time is known only when the seed runs.
struct SeededAccount {
  std::string_view platform;
  std::string_view threadPrefix;  // "ig" or "fb"
  std::string_view externalId;
  std::string_view handle;
  std::optional<std::string_view> displayName;
  std::optional<std::string_view> pageId;
  std::string_view status;
  std::optional<std::string_view> refreshError;
  std::optional<std::chrono::hours> refreshedAgo;
};

// The accounts behind the demo's threads, in every state of credential health, and one that
// was switched off and has no threads.
constexpr std::array kDemoAccounts = {
    SeededAccount{"instagram", "ig", "123", "nordlicht.studio", "Nordlicht Studio", std::nullopt,
                  "active", std::nullopt, 2h},
    SeededAccount{"instagram", "ig", "17841400000000002", "cafe.lumiere", "Café Lumière",
                  "104000000000001", "active", std::nullopt, 5h},
    SeededAccount{"messenger", "fb", "104000000000001", "Café Lumière", "Café Lumière",
                  "104000000000001", "active", std::nullopt, 5h},
    SeededAccount{"messenger", "fb", "104000000000002", "Kiosk 24", "Kiosk 24", "104000000000002",
                  "error", "the page token expired: relink the page in the console", 9 * 24h},
    SeededAccount{"instagram", "ig", "17841400000000001", "nordlicht.archive", std::nullopt,
                  std::nullopt, "disabled", std::nullopt, std::nullopt},
};

// Its prefix and external id equal those of the account that addOtherWorkspace opens its threads
// with, giving ids such as "ig#555#1001".
constexpr SeededAccount kOtherWorkspaceAccount{"instagram",    "ig",           "555",
                                               "harbor.bikes", "Harbor Bikes", std::nullopt,
                                               "active",       std::nullopt,   1h};

// Appends one account to the store's single account list; the workspace field tells whose it is.
void linkAccount(StoreData& data, const std::string& workspace, const SeededAccount& seeded,
                 Seconds base) {
  // Keeps an absent value absent instead of turning it into an empty string.
  auto text = [](std::optional<std::string_view> value) {
    return value ? std::optional<std::string>(*value) : std::nullopt;
  };
  LinkedAccount account;
  // The key starts with the platform, as in "instagram#123", while thread ids start with the short
  // prefix, as in "ig#123#456".
  account.key = std::string(seeded.platform) + "#" + std::string(seeded.externalId);
  account.workspace = workspace;
  account.platform = seeded.platform;
  account.externalId = seeded.externalId;
  account.handle = seeded.handle;
  account.displayName = text(seeded.displayName);
  account.pageId = text(seeded.pageId);
  account.status = seeded.status;
  account.refreshError = text(seeded.refreshError);
  // An age of 2h becomes two hours before the base. Without an age, as for the disabled account,
  // the field stays unset.
  if (seeded.refreshedAgo) account.lastRefreshedAt = base - *seeded.refreshedAgo;
  // Matches the start of the ids that openThread builds. The closing "#" keeps account 123 from
  // also matching threads of an account 1234.
  account.threadPrefix =
      std::string(seeded.threadPrefix) + "#" + std::string(seeded.externalId) + "#";
  data.accounts.push_back(std::move(account));
}

void seedEmpty(const SeedOptions&, StoreData&) {}

void seedDemo(const SeedOptions& options, StoreData& data) {
  for (Workspace& workspace : data.workspaces) {
    if (workspace.name == workspace.slug) workspace.name = "Demo workspace";
  }
  Inbox& inbox = data.inboxes[options.workspace];
  seeding::addDemoFixtures(inbox, options.base);
  seeding::addDemoCrowd(inbox, options.base);
  for (const SeededAccount& account : kDemoAccounts) {
    linkAccount(data, options.workspace, account, options.base);
  }
  // Seeding the demo into "harbor" itself skips this block, so the slug is not added twice and the
  // two sets of threads stay apart.
  if (options.workspace != kOtherWorkspace) {
    data.workspaces.push_back({std::string(kOtherWorkspace), "Harbor Bikes"});
    seeding::addOtherWorkspace(data.inboxes[std::string(kOtherWorkspace)], options.base);
    linkAccount(data, std::string(kOtherWorkspace), kOtherWorkspaceAccount, options.base);
  }
}

void seedLarge(const SeedOptions& options, StoreData& data) {
  seeding::addLargeFeed(data.inboxes[options.workspace], options.base, options.largeMessages);
  // Its threads belong to the first three accounts of the demo.
  for (std::size_t i = 0; i < 3; ++i) {
    linkAccount(data, options.workspace, kDemoAccounts[i], options.base);
  }
}

struct Seed {
  std::string_view name;
  void (*apply)(const SeedOptions&, StoreData&);
};

constexpr std::array kSeeds = {Seed{"empty", seedEmpty}, Seed{"demo", seedDemo},
                               Seed{"large", seedLarge}};

}  // namespace

std::expected<void, std::string> applySeed(const SeedOptions& options, StoreData& data) {
  // The limit itself is allowed. The check comes before the lookup, so it applies whichever seed
  // is named, and both error returns leave the store unchanged.
  if (options.largeMessages > kMaxSeedMessages) {
    return std::unexpected("a large seed holds at most " + std::to_string(kMaxSeedMessages) +
                           " messages");
  }
  // Names must match exactly, including case. A new seed needs a row in kSeeds and a mention in
  // the error text below.
  for (const Seed& candidate : kSeeds) {
    if (candidate.name == options.name) {
      candidate.apply(options, data);
      return {};
    }
  }
  return std::unexpected("unknown seed \"" + options.name + "\" (want demo, empty or large)");
}

}  // namespace gateway
