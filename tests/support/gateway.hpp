#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace testsupport {

// Threads of the gateway's seed: one inside the reply window, one in the human-agent window.
inline const std::string kOpen = "ig#123#456";
inline const std::string kHumanAgent = "ig#17841400000000002#5550001";

// The local gateway as a process (LARKSPAN_GATEWAY_BIN) on 127.0.0.1 and a free port, with a
// client of its /_gateway test hooks. A gateway that fails to start, or a hook call that
// fails, throws, which fails the test with the gateway's own message.
class Gateway {
 public:
  struct Options {
    std::string seed = "empty";
    std::string apiKey;  // empty: the gateway makes one
    std::string tenant;  // empty: the gateway's default
    std::vector<std::string> extraArgs;
  };

  Gateway();  // (GCC cannot take `Options opts = {}` here: Options is not complete yet)
  explicit Gateway(Options opts);
  ~Gateway();  // SIGTERM and reap
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  const std::string& baseURL() const { return baseURL_; }
  const std::string& apiKey() const { return apiKey_; }
  const std::string& tenant() const { return tenant_; }
  Child& process() { return *child_; }

  // Queues one fault object (or an array of them), see gateway/README.md.
  void queueFault(const nlohmann::json& fault);
  // The request log, oldest first (test hook calls are not in it).
  nlohmann::json requests();
  void clearRequests();
  // The log as "METHOD /path" steps, the polls of an upload's wait left out and every post to
  // storage as "POST storage".
  std::vector<std::string> steps();

  // One GET of the API as it comes off the wire, with the gateway's key: what a client is
  // given to read. Fails the test when no answer comes.
  struct Answer {
    int status = 0;
    std::string body;
    std::multimap<std::string, std::string> headers;
  };
  Answer fetch(const std::string& pathAndQuery);

  // Any test hook under /_gateway/ (see gateway/README.md); its `data`.
  nlohmann::json hook(const std::string& method, const std::string& path,
                      const std::string& body = {});

 private:
  std::unique_ptr<Child> child_;
  std::string baseURL_, apiKey_, tenant_;
};

// An http://127.0.0.1:PORT URL where nothing listens: the port stays bound (never listening)
// for the life of the test process, so no other test can take it.
std::string closedPortURL();

// A self-signed certificate for 127.0.0.1 and its key, made with openssl in `dir`, for a
// gateway that serves HTTPS (`--tls-cert`, `--tls-key`). The test fails when openssl does.
struct TlsFiles {
  std::string cert;
  std::string key;
};
TlsFiles makeTestCertificate(const std::string& dir);

}  // namespace testsupport
