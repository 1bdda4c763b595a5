// larkspan-gateway: the local gateway as a process, for the README's demo and the end-to-end
// tests. Prints one JSON line when ready and serves until SIGINT or SIGTERM.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/seeds/seed.hpp"
#include "gateway/server.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: larkspan-gateway [--listen HOST:PORT] [--api-key KEY] [--tenant SLUG]\n"
    "                        [--seed demo|empty|large] [--seed-messages N]\n"
    "                        [--operator-key KEY] [--tls-cert FILE --tls-key FILE]\n"
    "                        [--tidy | --variety-seed N] [--now TIME]\n"
    "                        [--upload-delay DURATION] [--hold-ttl DURATION]\n"
    "                        [--send-budget N] [--allow-loopback-webhooks]\n"
    "                        [--delivery-backoff DURATION] [--delivery-attempts N]\n"
    "                        [--delivery-timeout DURATION]\n"
    "\n"
    "Serves the LarkSpan /v1 API from memory on 127.0.0.1 (port 0 picks a free one) and\n"
    "prints {\"base_url\", \"api_key\", \"tenant\"} as one JSON line when ready. Without\n"
    "--api-key it makes a random test key. The seed defaults to demo; --seed-messages N\n"
    "picks the large seed with N messages (100000 without it).\n"
    "\n"
    "Answers use the whole range the API contract allows (time fractions and offsets, \\u\n"
    "escapes, members reordered or added, absent optional members, the request id in\n"
    "X-Correlation-Id), chosen by --variety-seed (1 without it); --tidy writes the plainest\n"
    "form instead, for benchmarks that compare like with like. --now fixes the clock at\n"
    "an RFC 3339 time in UTC (2025-03-14T15:09:26Z), which windows and seeds follow.\n"
    "\n"
    "An upload turns ready --upload-delay after its finish (1500ms; 0 at once); a held\n"
    "human-agent message expires --hold-ttl after it is made (15m); each conversation may\n"
    "send --send-budget messages a minute (10). Durations: 0, 250ms, 2s, 1m30s, 1h.\n"
    "\n"
    "Webhook endpoints must be https on a public host; --allow-loopback-webhooks also takes\n"
    "http and https urls on 127.0.0.0/8 and ::1. A failed delivery is tried again after\n"
    "--delivery-backoff (10s), twice as long each time, --delivery-attempts times in all (8)\n"
    "before it goes to the dead-letter queue; one attempt may take --delivery-timeout (10s).\n";

// The flags that take their value from the next argument. `parseArgs` looks here before it
// consumes that argument, so a new flag has to be added here as well as to the chain of branches;
// in the `--flag=value` form only the chain decides.
constexpr std::array<std::string_view, 16> kFlags = {"--listen",
                                                     "--api-key",
                                                     "--operator-key",
                                                     "--tenant",
                                                     "--seed",
                                                     "--seed-messages",
                                                     "--tls-cert",
                                                     "--tls-key",
                                                     "--variety-seed",
                                                     "--now",
                                                     "--upload-delay",
                                                     "--hold-ttl",
                                                     "--send-budget",
                                                     "--delivery-backoff",
                                                     "--delivery-attempts",
                                                     "--delivery-timeout"};

// The longest wait a flag takes: a week, the longest anything of the gateway lives.
constexpr std::chrono::milliseconds kMaxDuration = std::chrono::days(7);

// Takes 1 to 256 bytes of visible ASCII, from `!` to `~`. Reading each byte as unsigned puts those
// past ASCII above 0x7f, so they are refused too.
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
  // The last colon parts host from port, so the colons inside a bracketed IPv6 address stay with
  // the host: `[::1]:0` gives `[::1]` and 0, and the brackets come off next.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  int port = 0;
  for (char c : text.substr(colon + 1)) {
    // The port is checked before each further digit, so it stays at 655359 or less and cannot
    // overflow, however many digits follow.
    if (c < '0' || c > '9' || port > 65535) return false;
    port = port * 10 + (c - '0');
  }
  // Catches a port that went over on its last digit, and `[]`, whose host is empty once the
  // brackets are gone. The options are written only after this, so a refused text leaves them as
  // they were.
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

// A whole number that fits 64 bits; none otherwise.
std::optional<std::uint64_t> parseSeed(std::string_view text) {
  // Nineteen digits come to at most 9,999,999,999,999,999,999, which is below 2^64, so the sum
  // cannot wrap.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t seed = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    seed = seed * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return seed;
}

// "2025-03-14T15:09:26Z"; none for any other text (a fixed clock needs no other form).
std::optional<std::chrono::sys_seconds> parseNow(std::string_view text) {
  using namespace std::chrono;
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char z = 0;
  // `sscanf` reads up to a NUL, which a view does not promise.
  std::string copy(text);
  if (text.size() != 20 ||
      std::sscanf(copy.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 ||
      z != 'Z' || h > 23 || mi > 59 || s > 59) {
    return std::nullopt;
  }
  year_month_day date{year{y}, month{mo}, day{d}};
  // The checks above leave the month and day open: 2025-02-30 or a month 13 gets this far and is
  // refused here.
  if (!date.ok()) return std::nullopt;
  return sys_days{date} + hours{h} + minutes{mi} + seconds{s};
}

// "0", or numbers with units as in "250ms", "2s", "1m30s", "1h"; none for any other text or a
// duration over a week.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
  using namespace std::chrono;
  // A bare 0 needs its own case, as the loop below refuses a number without a unit.
  if (text == "0") return milliseconds(0);
  milliseconds total{0};
  // Each round takes one number and its unit off the front: `1m30s` adds 1 * 60000, then 30 *
  // 1000, which makes 90000 ms.
  while (!text.empty()) {
    std::size_t digits = 0;
    std::int64_t count = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      // With at most nine digits, the product with the hour's 3,600,000 stays under 3.6e15, well
      // inside 64 bits.
      if (digits == 9) return std::nullopt;
      count = count * 10 + (text[digits++] - '0');
    }
    if (digits == 0) return std::nullopt;
    text.remove_prefix(digits);
    std::int64_t unit = 0;
    // `ms` has to come before `m`: otherwise `250ms` would read as 250 minutes with a stray `s`
    // left over, and be refused.
    for (auto [name, ms] : {std::pair{"ms", 1}, std::pair{"s", 1000}, std::pair{"m", 60'000},
                            std::pair{"h", 3'600'000}}) {
      if (text.starts_with(name)) {
        unit = ms;
        text.remove_prefix(std::string_view(name).size());
        break;
      }
    }
    if (unit == 0) return std::nullopt;
    total += milliseconds(count * unit);
    // Checked in each round, so the sum cannot build up until it overflows. `168h` is exactly a
    // week and passes; `169h` does not.
    if (total > kMaxDuration) return std::nullopt;
  }
  return total;
}

// The options, or an error message for standard error.
std::optional<std::string> parseArgs(const std::vector<std::string_view>& args,
                                     gateway::Options& options) {
  // These remember which flags were given, because the options alone cannot tell a default from a
  // given value: `main` has already set the seed to `demo`.
  bool seedNamed = false;
  bool sizeGiven = false;
  bool varietySeedGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view flag = args[i];
    // An empty message stands for a request for help, not an error: `main` then prints the usage
    // text to standard output and exits with 0. Arguments are read from left to right, so a
    // mistake before `--help` is reported instead.
    if (flag == "--help" || flag == "-h") return std::string();
    if (flag == "--tidy") {
      options.tidy = true;
      continue;
    }
    if (flag == "--allow-loopback-webhooks") {
      options.allowLoopbackWebhooks = true;
      continue;
    }
    std::string_view value;
    // Splits at the first `=`, so a value may hold more of them. The value is cut out before
    // `flag` is shortened, since both come from the same view. An unknown name in this form, or
    // `--tidy=1`, falls through to the last branch of the chain.
    if (std::size_t eq = flag.find('='); flag.starts_with("--") && eq != std::string_view::npos) {
      value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
    } else if (std::ranges::find(kFlags, flag) == kFlags.end()) {
      return "unknown flag " + std::string(flag);
    } else if (i + 1 == args.size()) {
      return "flag needs a value: " + std::string(flag);
    } else {
      // Takes the next argument whatever it looks like and steps the loop past it, so `--tenant
      // --tidy` reads `--tidy` as the tenant.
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
    } else if (flag == "--variety-seed") {
      std::optional<std::uint64_t> seed = parseSeed(value);
      if (!seed) return "--variety-seed must be a whole number";
      options.varietySeed = *seed;
      varietySeedGiven = true;
    } else if (flag == "--now") {
      std::optional<std::chrono::sys_seconds> now = parseNow(value);
      if (!now) return "--now must be a time such as 2025-03-14T15:09:26Z";
      // The lambda holds its own copy of the time, as `now` ends with this branch; each call gives
      // the same instant.
      options.clock = [at = *now] { return std::chrono::system_clock::time_point(at); };
    } else if (flag == "--upload-delay" || flag == "--hold-ttl") {
      std::optional<std::chrono::milliseconds> duration = parseDuration(value);
      if (!duration || (flag == "--hold-ttl" && duration->count() == 0)) {
        return std::string(flag) + " must be a duration such as 1500ms, 2s or 15m" +
               (flag == "--hold-ttl" ? ", more than 0" : "") + ", at most a week";
      }
      (flag == "--upload-delay" ? options.uploadDelay : options.holdTtl) = *duration;
    } else if (flag == "--send-budget") {
      std::optional<std::size_t> budget = parseCount(value);
      if (!budget || *budget > 1'000'000) {
        return "--send-budget must be a whole number from 1 to 1000000";
      }
      options.sendBudget = static_cast<int>(*budget);
    } else if (flag == "--delivery-backoff" || flag == "--delivery-timeout") {
      std::optional<std::chrono::milliseconds> duration = parseDuration(value);
      // A backoff of 0 passes, while a time-out has to be more than 0.
      if (!duration || (flag == "--delivery-timeout" && duration->count() == 0)) {
        return std::string(flag) + " must be a duration such as 100ms, 2s or 1m" +
               (flag == "--delivery-timeout" ? ", more than 0" : "") + ", at most a week";
      }
      (flag == "--delivery-backoff" ? options.deliveryBackoff : options.deliveryTimeout) =
          *duration;
    } else if (flag == "--delivery-attempts") {
      std::optional<std::size_t> attempts = parseCount(value);
      if (!attempts || *attempts > 100) {
        return "--delivery-attempts must be a whole number from 1 to 100";
      }
      options.deliveryAttempts = static_cast<int>(*attempts);
    } else if (flag == "--tls-cert") {
      options.tlsCert = std::string(value);
    } else if (flag == "--tls-key") {
      options.tlsKey = std::string(value);
    } else {
      return "unknown flag " + std::string(flag);
    }
  }
  // These checks wait for the end of the loop so that the order of the flags does not matter.
  // `--seed-messages 500` alone picks the large seed; with `--seed demo` before or after it, the
  // next line refuses the pair.
  if (sizeGiven && !seedNamed) options.seed = "large";
  if (sizeGiven && options.seed != "large") return "--seed-messages goes with --seed large";
  if (options.tidy && varietySeedGiven) return "--tidy and --variety-seed exclude each other";
  // Differing emptiness means that one file was named without the other. The files themselves are
  // not opened here.
  if (options.tlsCert.empty() != options.tlsKey.empty()) {
    return "--tls-cert and --tls-key go together";
  }
  return std::nullopt;
}

// `dump` quotes and escapes each value, newlines included, so the result stays on one line. The
// object around them is put together by hand, which keeps the members in this order; a default
// `json` object would sort them by name.
std::string readyLine(const gateway::Gateway& gw) {
  using nlohmann::json;
  return "{\"base_url\": " + json(gw.baseURL()).dump() +
         ", \"api_key\": " + json(gw.apiKey()).dump() +
         ", \"tenant\": " + json(gw.tenant()).dump() + "}\n";
}

}  // namespace

// Runs the gateway from its arguments to the stop signal. The exit status is 0 after a stop or for
// help, 2 for wrong arguments and 1 when the gateway does not start.
int main(int argc, char** argv) {
  gateway::Options options;
  options.seed = "demo";
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (auto problem = parseArgs(args, options)) {
    std::fputs(problem->empty() ? kUsage.data() : ("larkspan-gateway: " + *problem + "\n").c_str(),
               problem->empty() ? stdout : stderr);
    return problem->empty() ? 0 : 2;
  }
  // A warning only; the gateway still starts. It has to come before `options` is moved into the
  // gateway, after which `host` can no longer be relied on.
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
  // Standard output into a pipe is buffered in full, so without the flush a program waiting for
  // this line might not see it while the gateway runs.
  std::fflush(stdout);

  int received = 0;
  // A blocked signal stays pending, so one that arrived during the start ends this wait at once.
  sigwait(&stopSignals, &received);
  gw.stop();
  return 0;
}
