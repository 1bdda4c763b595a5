#include "gateway/workers/delivery_worker.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "gateway/model/webhook_url.hpp"

namespace gateway {
namespace {

using namespace std::chrono_literals;

// A receiver's answer is read this far and no further; the start of it is kept.
constexpr std::size_t kReadCap = 64 << 10;
constexpr std::size_t kExcerptBytes = 1024;
// Under a timer that tests move by hand, a worker looks for due deliveries this often, for
// moving the timer wakes nobody. On the real clock it sleeps until the next retry falls due (a
// new or replayed delivery wakes it), and looks at least once a second.
constexpr auto kIdleLook = 20ms;
constexpr auto kLongestIdle = std::chrono::milliseconds(1s);
constexpr auto kLongestBackoff = std::chrono::milliseconds(1h);

// The LarkSpan-Signature value: "t=<seconds>" and one "v1=<hex>" per secret.
std::string signatureHeader(const std::vector<std::string>& secrets, std::int64_t t,
                            std::string_view body) {
  std::string signedText = std::to_string(t) + "." + std::string(body);
  std::string header = "t=" + std::to_string(t);
  static constexpr std::string_view kHex = "0123456789abcdef";
  for (const std::string& secret : secrets) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(),
         digest.data(), &length);
    header += ",v1=";
    for (unsigned int i = 0; i < length; ++i) {
      header.push_back(kHex[digest[i] >> 4]);
      header.push_back(kHex[digest[i] & 0xf]);
    }
  }
  return header;
}

struct Job {
  std::string id;
  std::string url;
  std::string body;
  std::vector<std::string> secrets;
  std::int64_t t = 0;
};

struct Attempt {
  int status = 0;  // 0: no answer
  std::string excerpt;
  std::string error;
  bool blocked = false;
};

void stopDelivery(Delivery& delivery, Endpoint* endpoint, DeliveryStatus status, std::string reason,
                  std::int64_t now) {
  delivery.status = status;
  delivery.nextRetryAt = 0;
  delivery.lastError = std::move(reason);
  delivery.updatedAt = now;
  if (!endpoint) return;
  if (status == DeliveryStatus::Dlq) {
    ++endpoint->counts.dlq;
  } else {
    ++endpoint->counts.failed;
  }
}

// The next due delivery, marked attempting; none when nothing is due.
std::optional<Job> claim(State& state) {
  // Idle workers look often; a shared lock lets them do so without holding up the API.
  bool nothingDue = state.store.read([&](const StoreData& data) {
    return data.webhooks.due.empty() || data.webhooks.due.begin()->first > state.elapsed();
  });
  if (nothingDue) return std::nullopt;
  return state.store.write([&](StoreData& data) -> std::optional<Job> {
    Webhooks& hooks = data.webhooks;
    SteadyTime now = state.elapsed();
    while (!hooks.due.empty() && hooks.due.begin()->first <= now) {
      auto [dueAt, id] = *hooks.due.begin();
      hooks.due.erase(hooks.due.begin());
      auto found = hooks.deliveries.find(id);
      if (found == hooks.deliveries.end()) continue;
      Delivery& delivery = found->second;
      // A replay or a deletion may have overtaken this entry.
      if ((delivery.status != DeliveryStatus::Pending &&
           delivery.status != DeliveryStatus::Retrying) ||
          delivery.dueAt != dueAt) {
        continue;
      }
      auto endpoint = hooks.endpoints.find(delivery.endpointId);
      if (endpoint == hooks.endpoints.end() || endpoint->second.deleted) {
        stopDelivery(delivery, nullptr, DeliveryStatus::Failed, "the endpoint was deleted",
                     nowMillis(state));
        continue;
      }
      if (!delivery.bodyKept()) {
        stopDelivery(delivery, &endpoint->second, DeliveryStatus::Failed,
                     "the event body is no longer kept", nowMillis(state));
        continue;
      }
      delivery.status = DeliveryStatus::Attempting;
      ++delivery.attemptNumber;
      ++delivery.budgetUsed;
      delivery.nextRetryAt = 0;
      delivery.updatedAt = nowMillis(state);
      return Job{id, endpoint->second.url, delivery.body,
                 endpoint->second.signingSecrets(state.now()),
                 state.now().time_since_epoch().count()};
    }
    return std::nullopt;
  });
}

// One POST, outside the store's lock. The url is resolved and judged again (a name may
// resolve elsewhere now) and the connection goes to the address that was judged.
Attempt post(const State& state, const Job& job) {
  Attempt out;
  const DeliveryRules& rules = state.deliveryRules;
  auto resolved = resolveWebhookUrl(job.url, rules.allowLoopback, rules.resolve);
  if (!resolved) {
    // A name server that fails now may answer at the next attempt; an address that may not
    // be reached ends the delivery.
    out.blocked = !resolved.error().transient;
    out.error = resolved.error().reason;
    return out;
  }
  const WebhookUrl& url = resolved->url;
  bool ipv6 = url.host.find(':') != std::string::npos;
  std::string origin = url.scheme + "://" + (ipv6 ? "[" + url.host + "]" : url.host) + ":" +
                       std::to_string(url.port);
  httplib::Client client(origin);
  client.set_hostname_addr_map({{url.host, resolved->addresses.front()}});
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(rules.timeout);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(rules.timeout - seconds);
  client.set_connection_timeout(seconds.count(), micros.count());
  client.set_read_timeout(seconds.count(), micros.count());
  client.set_write_timeout(seconds.count(), micros.count());
  client.set_follow_location(false);
  client.set_url_encode(false);
  client.set_keep_alive(false);

  httplib::Request request;
  request.method = "POST";
  request.path = url.target;
  request.set_header("Content-Type", "application/json");
  request.set_header("User-Agent", "LarkSpan-Webhooks/1");
  request.set_header("LarkSpan-Signature", signatureHeader(job.secrets, job.t, job.body));
  request.set_header("LarkSpan-Delivery-Id", job.id);
  request.body = job.body;
  // The whole attempt is bounded, not only each read: a receiver that trickles its answer
  // byte by byte must not hold a worker.
  auto deadline = std::chrono::steady_clock::now() + rules.timeout;
  request.response_handler = [&](const httplib::Response& response) {
    out.status = response.status;
    // A 304 has no body whatever its headers say, but cpp-httplib would read one up to the
    // close when there is no length: stop here, or a receiver that keeps the connection open
    // would time the attempt out after answering it. (A 204 never comes here: see below.)
    return response.status != 304;
  };
  std::size_t read = 0;
  request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t,
                                 std::uint64_t) {
    if (out.excerpt.size() < kExcerptBytes) {
      out.excerpt.append(data, std::min(length, kExcerptBytes - out.excerpt.size()));
    }
    read += length;
    return read < kReadCap && std::chrono::steady_clock::now() < deadline;
  };
  httplib::Result result = client.send(request);
  // cpp-httplib skips the response handler for a 204 (it reads no body for one), so the most
  // common answer of a receiver would otherwise count as no answer at all.
  if (result && out.status == 0) out.status = result->status;
  if (!result && out.status == 0) {
    out.error = result.error() == httplib::Error::Canceled
                    ? "the attempt timed out"
                    : "no answer: " + httplib::to_string(result.error());
  } else if (!result && std::chrono::steady_clock::now() >= deadline) {
    out.error = "the answer did not arrive in time";
  }
  return out;
}

void record(State& state, const Job& job, const Attempt& attempt) {
  state.store.write([&](StoreData& data) {
    Webhooks& hooks = data.webhooks;
    auto found = hooks.deliveries.find(job.id);
    if (found == hooks.deliveries.end()) return;
    Delivery& delivery = found->second;
    auto owner = hooks.endpoints.find(delivery.endpointId);
    Endpoint* endpoint = owner == hooks.endpoints.end() ? nullptr : &owner->second;
    std::int64_t now = nowMillis(state);
    delivery.lastResponseStatus =
        attempt.status ? std::optional<int>(attempt.status) : std::nullopt;
    delivery.responseExcerpt = attempt.excerpt;
    delivery.lastError = attempt.error;
    delivery.updatedAt = now;
    if (attempt.blocked) {
      return stopDelivery(delivery, endpoint, DeliveryStatus::Blocked, attempt.error, now);
    }
    if (attempt.status >= 200 && attempt.status < 300 && attempt.error.empty()) {
      delivery.status = DeliveryStatus::Delivered;
      delivery.nextRetryAt = 0;
      if (endpoint) ++endpoint->counts.delivered;
      return;
    }
    if (!endpoint || endpoint->deleted) {
      return stopDelivery(delivery, endpoint, DeliveryStatus::Failed, "the endpoint was deleted",
                          now);
    }
    if (delivery.budgetUsed >= state.deliveryRules.attempts) {
      return stopDelivery(delivery, endpoint, DeliveryStatus::Dlq, attempt.error, now);
    }
    auto wait = state.deliveryRules.backoff;
    for (int i = 1; i < delivery.budgetUsed && wait < kLongestBackoff; ++i) wait *= 2;
    wait = std::min(wait, kLongestBackoff);
    delivery.status = DeliveryStatus::Retrying;
    delivery.nextRetryAt = now + wait.count();
    scheduleDelivery(hooks, state, delivery, wait);
  });
}

}  // namespace

void scheduleDelivery(Webhooks& hooks, const State& state, Delivery& delivery,
                      std::chrono::milliseconds after) {
  delivery.dueAt = state.elapsed() + after;
  hooks.due.emplace(delivery.dueAt, delivery.id);
  state.deliveries.kick();
}

void DeliveryWorker::start() {
  int count = std::max(1, state_.deliveryRules.workers);
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
}

namespace {

std::chrono::milliseconds idleWait(State& state) {
  if (state.timer) return kIdleLook;
  std::optional<SteadyTime> next = state.store.read([](const StoreData& data) {
    return data.webhooks.due.empty() ? std::optional<SteadyTime>()
                                     : std::optional<SteadyTime>(data.webhooks.due.begin()->first);
  });
  if (!next) return kLongestIdle;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - state.elapsed());
  return std::clamp(left, std::chrono::milliseconds(1), kLongestIdle);
}

}  // namespace

void DeliveryWorker::stop() {
  state_.deliveries.stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void DeliveryWorker::run() {
  while (!state_.deliveries.stopped()) {
    std::optional<Job> job = claim(state_);
    if (!job) {
      state_.deliveries.wait(idleWait(state_));
      continue;
    }
    record(state_, *job, post(state_, *job));
  }
}

}  // namespace gateway
