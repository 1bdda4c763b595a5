// The demo seed with both of the gateway's clocks in the test's hands, for the send side:
// uploads and their storage, replies, reactions and held human-agent messages.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "inbox_fixture.hpp"
#include "support/wire_time.hpp"

namespace gatewaytest {

// Seeded threads the send tests place in each window at `kNow`.
inline constexpr const char* kHumanAgentThread = "ig#17841400000000002#5550001";
inline constexpr const char* kClosedThread = "fb#104000000000001#7000000000000001";
inline constexpr const char* kLapsedThread = "fb#104000000000002#7000000000000002";
inline constexpr const char* kAppThread = "ig#123#789";
inline constexpr const char* kAwkwardThread = "ig#123#4242";

// One part of a form as a browser posts it.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;  // a file part; written with \" and \\ escapes
  std::string contentType;              // empty: no Content-Type header
  std::string content;
};

inline constexpr const char* kBoundary = "----gatewaytestQ3xW9nB2";

std::string formBody(const std::vector<FormPart>& parts, const std::string& boundary = kBoundary);

class SendTest : public InboxTest {
 protected:
  void configure(gateway::Options& options) override;
  // Lets a fixture of its own change the send side's settings.
  virtual void tune(gateway::Options&) {}

  // Moves the gateway's clock and the time that passes on together; `advanceTimer` moves only
  // the time that passes, as under a clock fixed with --now.
  void advance(std::chrono::milliseconds by) {
    wallMs_ += by.count();
    timerMs_ += by.count();
  }
  void advanceTimer(std::chrono::milliseconds by) { timerMs_ += by.count(); }

  Answer post(const std::string& path, const nlohmann::json& body, const std::string& key = kKey) {
    return send("POST", path, key, body.dump());
  }
  // The `data` of a successful POST; any other answer fails the test.
  nlohmann::json posted(const std::string& path, const nlohmann::json& body,
                        const std::string& key = kKey);

  // The ticket of a new upload ({"id", "url", "fields", ...}).
  nlohmann::json startUpload(const std::string& conversation, const std::string& contentType,
                             std::int64_t size, const std::string& type = "");
  // The path and query of one of the gateway's own links.
  std::string pathOf(const std::string& url) const;
  // The ticket's fields in name order, then the file.
  static std::vector<FormPart> formFor(const nlohmann::json& ticket, const std::string& content,
                                       const std::string& contentType);
  // A POST of `body` to a storage url, without a key.
  Answer postToStorage(
      const std::string& url, const std::string& body,
      const std::string& contentType = std::string("multipart/form-data; boundary=") + kBoundary,
      const httplib::Headers& extra = {});
  // An upload taken all the way to ready; its attachment id.
  std::string uploadReady(const std::string& conversation, const std::string& contentType,
                          const std::string& content, const std::string& type);

  nlohmann::json upload(const std::string& id) {
    return data("GET", "/v1/attachments/uploads/" + id)["upload"];
  }
  nlohmann::json hold(const std::string& id) {
    return data("GET", "/v1/messages/holds/" + id)["hold"];
  }
  // A held human-agent message of `text` in the human-agent thread.
  nlohmann::json holdMessage(const std::string& text, const std::string& actor = "agent_mira");

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> wallMs_{0};
  std::atomic<std::int64_t> timerMs_{0};
};

}  // namespace gatewaytest
