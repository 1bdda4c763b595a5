/*
 * Runs the gateway binary as a child process and talks to it over HTTP. The constructor turns the
 * options into flags, then waits for one line of JSON that supplies the base URL, key and tenant;
 * the later requests use that URL and key. Control requests go through hook(), which throws unless
 * the gateway reports success, while fetch() hands back an ordinary answer whatever its status.
 * The two functions at the end need no gateway: one gives a URL that refuses connections, the
 * other makes a certificate.
 */
#include "support/gateway.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <stdexcept>

namespace testsupport {
namespace {

constexpr std::chrono::seconds kStartTimeout{15};

}  // namespace

Gateway::Gateway() : Gateway(Options()) {}

Gateway::Gateway(Options opts) {
  // Port 0 lets the system pick a free port, so gateways running side by side do not collide. The
  // real port is learned from the base_url of the ready line.
  std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--seed", opts.seed};
  if (!opts.apiKey.empty()) args.insert(args.end(), {"--api-key", opts.apiKey});
  if (!opts.tenant.empty()) args.insert(args.end(), {"--tenant", opts.tenant});
  args.insert(args.end(), opts.extraArgs.begin(), opts.extraArgs.end());
  child_ = std::make_unique<Child>(LARKSPAN_GATEWAY_BIN, args);

  std::optional<std::string> line = child_->readLine(kStartTimeout);
  // Parsing without exceptions: a missing or malformed line gives a value that is not an object,
  // and so takes the same failure path below.
  nlohmann::json ready = nlohmann::json::parse(line.value_or(""), nullptr, false);
  // The object test must come first. On an object, [] gives null for a missing key, so is_string()
  // is then simply false.
  if (!ready.is_object() || !ready["base_url"].is_string() || !ready["api_key"].is_string() ||
      !ready["tenant"].is_string()) {
    // Killed before the wait, which could otherwise block on a gateway that hangs without printing
    // its line.
    child_->signal(SIGKILL);
    RunResult result = child_->wait();
    throw std::runtime_error("the gateway did not start (exit " + std::to_string(result.exitCode) +
                             "): " + result.err);
  }
  baseURL_ = ready["base_url"];
  apiKey_ = ready["api_key"];
  tenant_ = ready["tenant"];
}

Gateway::~Gateway() = default;

nlohmann::json Gateway::hook(const std::string& method, const std::string& path,
                             const std::string& body) {
  httplib::Client client(baseURL_);
  // Verification would refuse a self-signed certificate such as makeTestCertificate() makes.
  client.enable_server_certificate_verification(false);
  client.set_bearer_token_auth(apiKey_);
  client.set_tcp_nodelay(true);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  // Any method other than POST and DELETE is sent as a GET, and only POST carries the body.
  httplib::Result result = method == "POST"     ? client.Post(path, body, "application/json")
                           : method == "DELETE" ? client.Delete(path)
                                                : client.Get(path);
  if (!result) {
    throw std::runtime_error(method + " " + path + ": " + httplib::to_string(result.error()));
  }
  nlohmann::json answer = nlohmann::json::parse(result->body, nullptr, false);
  if (result->status != 200 || !answer.is_object() || answer.value("ok", false) != true) {
    throw std::runtime_error(method + " " + path + ": HTTP " + std::to_string(result->status) +
                             ": " + result->body);
  }
  return answer["data"];
}

void Gateway::queueFault(const nlohmann::json& fault) {
  hook("POST", "/_gateway/faults", fault.dump());
}

nlohmann::json Gateway::requests() {
  return hook("GET", "/_gateway/requests");
}

void Gateway::clearRequests() {
  hook("DELETE", "/_gateway/requests");
}

std::vector<std::string> Gateway::steps() {
  std::vector<std::string> out;
  for (auto& r : requests()) {
    std::string step = r["method"].get<std::string>() + " " + r["path"].get<std::string>();
    // Reads of single uploads are left out and storage paths are cut to "POST storage", so a test
    // can compare the steps without knowing the variable part of those paths.
    if (step.starts_with("GET /v1/attachments/uploads/")) continue;
    out.push_back(step.starts_with("POST /storage/") ? "POST storage" : step);
  }
  return out;
}

Gateway::Answer Gateway::fetch(const std::string& pathAndQuery) {
  httplib::Client client(baseURL_);
  client.enable_server_certificate_verification(false);
  // The path goes out as the caller wrote it, so an escape such as %2F is not encoded again.
  client.set_url_encode(false);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  httplib::Result result = client.Get(pathAndQuery, {{"Authorization", "Bearer " + apiKey_}});
  Answer answer;
  if (!result) {
    // Marks the test as failed without stopping it; the caller gets an Answer that was never
    // filled in.
    ADD_FAILURE() << "GET " << pathAndQuery << ": " << httplib::to_string(result.error());
    return answer;
  }
  answer.status = result->status;
  answer.body = result->body;
  for (const auto& [name, value] : result->headers) answer.headers.emplace(name, value);
  return answer;
}

std::string closedPortURL() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks bind for a free one, and getsockname then reads back which it was, in
  // network byte order.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("reserve a closed port");
  }
  // The socket is left open on purpose: bound but never listening, its port refuses every
  // connection and no other socket can take it.
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Makes a self-signed certificate, valid for one day, with an unencrypted key. The address is also
// given as a subjectAltName because clients match an IP address against that entry. A failed
// openssl run is recorded as a test failure, but the paths are still returned.
TlsFiles makeTestCertificate(const std::string& dir) {
  TlsFiles files{dir + "/cert.pem", dir + "/key.pem"};
  RunResult made =
      run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                      "subjectAltName=IP:127.0.0.1", "-keyout", files.key, "-out", files.cert});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  return files;
}

}  // namespace testsupport
