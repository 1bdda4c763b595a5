// The Instagram and Messenger accounts linked to a workspace, each with the health of its
// stored credential: list them, or disconnect one (its conversations stay, and come back when
// it is connected again).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "larkspan/call_options.hpp"
#include "larkspan/context.hpp"
#include "larkspan/errors.hpp"
#include "larkspan/export.hpp"
#include "larkspan/json.hpp"
#include "larkspan/timetext.hpp"

namespace LARKSPAN_API larkspan {

class Client;

// "active", "disabled" or "error"; kept as the gateway sent it.
using AccountStatus = std::string;

struct Account {
  std::string AccountKey;  // holds a # (platform#external id): one path segment once escaped
  std::string Platform;
  std::string ExternalID;
  std::string Handle;
  std::optional<std::string> DisplayName;
  std::optional<std::string> PageID;
  AccountStatus Status;
  std::optional<std::string> RefreshError;  // present: the account needs relinking
  std::optional<Time> LastRefreshedAt;
};

void encode(Encoder& e, const Account& a);

class AccountsService {
 public:
  explicit AccountsService(const Client* c) : c_(c) {}

  // Every linked account in one call; not paginated.
  Result<std::vector<Account>> List(const Context& ctx,
                                    const std::vector<CallOption>& opts = {}) const;
  // Stops the account's messages and deletes its stored token. Never retried.
  Err Disconnect(const Context& ctx, const std::string& accountKey,
                 const std::vector<CallOption>& opts = {}) const;

 private:
  const Client* c_;
};

}  // namespace larkspan
