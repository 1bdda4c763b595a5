// larkspan-gateway: the local gateway as a process, for the README's demo and the end-to-end
// tests. Prints one JSON line when ready and serves until SIGINT or SIGTERM.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/seed.hpp"
#include "gateway/server.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: larkspan-gateway [--listen HOST:PORT] [--api-key KEY] [--tenant SLUG]\n"
    "                        [--seed demo|empty|large] [--seed-messages N]\n"
    "                        [--operator-key KEY] [--tls-cert FILE --tls-key FILE]\n"
    "\n"
    "Serves the LarkSpan /v1 API from memory on 127.0.0.1 (port 0 picks a free one) and\n"
    "prints {\"base_url\", \"api_key\", \"tenant\"} as one JSON line when ready. Without\n"
    "--api-key it makes a random test key. The seed defaults to demo; --seed-messages N\n"
    "picks the large seed with N messages (100000 without it).\n";

constexpr std::array<std::string_view, 8> kFlags = {"--listen",   "--api-key", "--operator-key",
                                                    "--tenant",   "--seed",    "--seed-messages",
                                                    "--tls-cert", "--tls-key"};

bool validKey(std::string_view key) {
  if (key.empty() || key.size() > 256) return false;
  for (unsigned char c : key) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

bool validTenant(std::string_view slug) {
  if (slug.empty() || slug.size() > 64) return false;
  for (char c : slug) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return true;
}

// "127.0.0.1:8080" or "[::1]:0" into the options; false when malformed.
bool parseListen(std::string_view text, gateway::Options& options) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  int port = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9' || port > 65535) return false;
    port = port * 10 + (c - '0');
  }
  if (port > 65535 || host.empty()) return false;
  options.host = std::string(host);
  options.port = port;
  return true;
}

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// A whole number from 1 to the largest seed; none otherwise.
std::optional<std::size_t> parseCount(std::string_view text) {
  if (text.empty() || text.size() > 7) return std::nullopt;
  std::size_t count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<std::size_t>(c - '0');
  }
  if (count == 0 || count > gateway::kMaxSeedMessages) return std::nullopt;
  return count;
}

// The options, or an error message for standard error.
std::optional<std::string> parseArgs(const std::vector<std::string_view>& args,
                                     gateway::Options& options) {
  bool seedNamed = false;
  bool sizeGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view flag = args[i];
    if (flag == "--help" || flag == "-h") return std::string();
    std::string_view value;
    if (std::size_t eq = flag.find('='); flag.starts_with("--") && eq != std::string_view::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
    } else if (std::ranges::find(kFlags, flag) == kFlags.end()) {
      return "unknown flag " + std::string(flag);
    } else if (i + 1 == args.size()) {
      return "flag needs a value: " + std::string(flag);
    } else {
      value = args[++i];
    }
    if (flag == "--listen") {
      if (!parseListen(value, options)) return "invalid --listen " + std::string(value);
    } else if (flag == "--api-key" || flag == "--operator-key") {
      // The value is a secret: the message names the flag only.
      if (!validKey(value)) return std::string(flag) + " must be printable text without blanks";
      (flag == "--api-key" ? options.apiKey : options.operatorKey) = std::string(value);
    } else if (flag == "--tenant") {
      if (!validTenant(value)) return "--tenant must be lower-case letters, digits, - or _";
      options.tenant = std::string(value);
    } else if (flag == "--seed") {
      options.seed = std::string(value);
      seedNamed = true;
    } else if (flag == "--seed-messages") {
      std::optional<std::size_t> count = parseCount(value);
      if (!count) {
        return "--seed-messages must be a whole number from 1 to " +
               std::to_string(gateway::kMaxSeedMessages);
      }
      options.seedMessages = *count;
      sizeGiven = true;
    } else if (flag == "--tls-cert") {
      options.tlsCert = std::string(value);
    } else if (flag == "--tls-key") {
      options.tlsKey = std::string(value);
    } else {
      return "unknown flag " + std::string(flag);
    }
  }
  if (sizeGiven && !seedNamed) options.seed = "large";
  if (sizeGiven && options.seed != "large") return "--seed-messages goes with --seed large";
  if (options.tlsCert.empty() != options.tlsKey.empty()) {
    return "--tls-cert and --tls-key go together";
  }
  return std::nullopt;
}

std::string readyLine(const gateway::Gateway& gw) {
  using nlohmann::json;
  return "{\"base_url\": " + json(gw.baseURL()).dump() +
         ", \"api_key\": " + json(gw.apiKey()).dump() +
         ", \"tenant\": " + json(gw.tenant()).dump() + "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  gateway::Options options;
  options.seed = "demo";
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (auto problem = parseArgs(args, options)) {
    std::fputs(problem->empty() ? kUsage.data() : ("larkspan-gateway: " + *problem + "\n").c_str(),
               problem->empty() ? stdout : stderr);
    return problem->empty() ? 0 : 2;
  }
  if (!isLoopback(options.host)) {
    std::fprintf(stderr, "larkspan-gateway: warning: %s is reachable from other machines\n",
                 options.host.c_str());
  }

  // Blocked before any thread starts, so that every thread inherits the mask and only the
  // sigwait below sees the signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  gateway::Gateway gw(std::move(options));
  if (auto started = gw.start(); !started) {
    std::fprintf(stderr, "larkspan-gateway: %s\n", started.error().c_str());
    return 1;
  }
  std::string line = readyLine(gw);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  int received = 0;
  sigwait(&stopSignals, &received);
  gw.stop();
  return 0;
}
