/*
 * Runs a local HTTP server that records the webhook deliveries posted to it, and provides the
 * helpers that create endpoints, trigger test events and poll deliveries. Requests are handled on
 * the server's threads while the test steers and reads the Receiver from its own, so the shared
 * state is guarded by one mutex. A test can block the receiver, wait until it is holding a
 * request, change the answer and then release it.
 */
#include "webhook_fixture.hpp"

#include <openssl/hmac.h>

#include <array>

namespace gatewaytest {

using nlohmann::json;

Receiver::Receiver() {
  server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // Waiting gives up the mutex, so holding(), answer() and release() work meanwhile. A held
    // request enters hits_ only after release, and gets the status and body set by then.
    changed_.wait(lock, [&] { return !blocked_; });
    --waiting_;
    hits_.push_back({request.path, request.body, request.get_header_value("LarkSpan-Signature"),
                     request.get_header_value("LarkSpan-Delivery-Id")});
    response.status = status_;
    // Redirects point back at this server, so a client that repeats the POST there shows up as a
    // hit on /followed.
    if (status_ >= 300 && status_ < 400) response.set_header("Location", url("/followed"));
    response.set_content(body_, "application/json");
  });
  // Binding before the thread starts makes the port known to url(); the constructor then returns
  // only once the server is running.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Receiver::~Receiver() {
  // Held handlers must be let go first, or they would wait forever and the join would never
  // finish.
  release();
  server_.stop();
  thread_.join();
}

std::string Receiver::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void Receiver::answer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  status_ = status;
  body_ = std::move(body);
}

void Receiver::block() {
  std::lock_guard lock(mutex_);
  blocked_ = true;
}

void Receiver::release() {
  {
    std::lock_guard lock(mutex_);
    blocked_ = false;
  }
  changed_.notify_all();
}

bool Receiver::holding() {
  std::lock_guard lock(mutex_);
  return waiting_ > 0;
}

std::vector<Hit> Receiver::hits() {
  std::lock_guard lock(mutex_);
  return hits_;
}

std::string hmacHex(const std::string& secret, const std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data(), &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0xf]);
  }
  return hex;
}

SignatureHeader parseSignature(const std::string& header) {
  SignatureHeader parsed;
  std::size_t start = 0;
  while (start <= header.size()) {
    // Capping at the header's size handles the last item, and start then moves past the end to
    // stop the loop. "t=5,v1=a,v1=b" gives t "5" and two v1 values.
    std::size_t comma = std::min(header.find(',', start), header.size());
    std::string item = header.substr(start, comma - start);
    if (item.starts_with("t=")) parsed.t = item.substr(2);
    if (item.starts_with("v1=")) parsed.v1.push_back(item.substr(3));
    start = comma + 1;
  }
  return parsed;
}

// Answers like getaddrinfo, but from a fixed list of numeric addresses and without a lookup. On
// success the caller owns the list; on failure the partial list is freed and *found is untouched.
int resolveTo(const std::vector<std::string>& addresses, const addrinfo* hints, addrinfo** found) {
  addrinfo numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  addrinfo* head = nullptr;
  // Each result is put in front of the list, so walking backwards restores the given order.
  for (auto address = addresses.rbegin(); address != addresses.rend(); ++address) {
    addrinfo* one = nullptr;
    if (int failed = getaddrinfo(address->c_str(), nullptr, &numeric, &one); failed != 0) {
      if (head) freeaddrinfo(head);
      return failed;
    }
    addrinfo* last = one;
    while (last->ai_next) last = last->ai_next;
    last->ai_next = head;
    head = one;
  }
  if (!head) return EAI_NONAME;
  *found = head;
  return 0;
}

// Polls for about ten seconds (2000 waits of 5 ms), plus the time done() takes, with one last
// check after the final wait.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

json WebhookTest::createEndpoint(const std::string& url, const json& extra) {
  json body = extra.is_object() ? extra : json::object();
  // Set last, so it replaces any url in extra.
  body["url"] = url;
  return posted("/v1/webhooks", body);
}

std::string WebhookTest::testEvent(const std::string& endpoint) {
  return posted("/v1/webhooks/" + endpoint + "/test", json::object())["delivery_id"];
}

json WebhookTest::delivery(const std::string& endpoint, const std::string& id) {
  return data("GET", "/v1/webhooks/" + endpoint + "/deliveries/" + id)["delivery"];
}

// Returns the last state seen even on a timeout, which is a non-fatal failure. A status that
// passes between two polls can be missed.
json WebhookTest::awaitStatus(const std::string& endpoint, const std::string& id,
                              const std::string& status) {
  json last;
  bool reached = eventually([&] {
    last = delivery(endpoint, id);
    return last["status"] == status;
  });
  EXPECT_TRUE(reached) << "waited for " << status << ": " << last;
  return last;
}

std::int64_t WebhookTest::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(kNow.time_since_epoch()).count();
}

}  // namespace gatewaytest
