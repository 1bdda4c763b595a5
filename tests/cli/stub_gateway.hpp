// A gateway stub on loopback for commands run in process: each route (method and target, query
// included) answers its scripted data in an envelope, anything else 404. A test sees every
// request as received, so it can assert the query and body byte for byte, or that none came.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "in_process.hpp"
#include "support/raw_server.hpp"

namespace stub {

using clitest::Outcome;

class Gateway {
 public:
  // "METHOD /target?query" to a whole answer.
  using Routes = std::map<std::string, testsupport::RawServer::Reply>;

  explicit Gateway(Routes routes = {})
      : routes_(std::make_shared<Routes>(std::move(routes))),
        server_([routes = routes_](const testsupport::RawServer::Request& r) {
          auto it = routes->find(r.method + " " + r.target);
          if (it != routes->end()) return it->second;
          return testsupport::RawServer::answer(
              404, R"({"ok":false,"error":{"code":"not_found","message":"no such route"}})");
        }) {}

  // The envelope of a success around `data`.
  static testsupport::RawServer::Reply ok(const std::string& data) {
    return testsupport::RawServer::answer(200, R"({"ok":true,"data":)" + data + "}");
  }

  const std::string& baseURL() const { return server_.baseURL(); }
  std::vector<testsupport::RawServer::Request> requests() const { return server_.requests(); }
  // The body of the i-th request (after the blank line that ends its headers).
  std::string body(std::size_t i) const {
    const std::string raw = requests().at(i).raw;
    auto end = raw.find("\r\n\r\n");
    return end == std::string::npos ? "" : raw.substr(end + 4);
  }

  // The clock of the runs' time arguments (unset: the real one).
  std::optional<larkspan::Time> now;

  // One command line in process, with a key and this gateway's URL; `input` is standard input.
  Outcome run(std::vector<std::string> args, std::string input = "") const {
    return clitest::runMain(
        std::move(args),
        {{"LARKSPAN_API_KEY", "larkspan_test_abc"},
         {"LARKSPAN_BASE_URL", baseURL()},
         {"LARKSPAN_CONFIG_DIR", "/nonexistent"}},
        [clock = now](command::Command&, larkspan::cli::app& a) {
          if (clock) a.now = [t = *clock] { return t; };
        },
        larkspan::Context::background(), std::move(input));
  }

 private:
  std::shared_ptr<Routes> routes_;
  testsupport::RawServer server_;
};

}  // namespace stub
