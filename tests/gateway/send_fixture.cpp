/*
 * Drives the gateway's send side as a client would: it asks for an upload ticket, posts the
 * ticket's fields and the file to the storage link as a form, finishes the upload and reads its
 * state. `uploadReady` chains these steps, each using the ticket from the first. The gateway's two
 * clocks read counters held by the fixture, so tests move time without sleeping. The helpers
 * report trouble as test failures and still return a value, so a test runs on after one.
 */
#include "send_fixture.hpp"

namespace gatewaytest {

using nlohmann::json;

// With boundary `B`, a plain part `a` holding `1` becomes `--B`, the disposition line, an empty
// line, `1` and the closing `--B--`, each ended by CRLF.
std::string formBody(const std::vector<FormPart>& parts, const std::string& boundary) {
  std::string body;
  for (const FormPart& part : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.filename) {
      std::string escaped;
      for (char c : *part.filename) {
        // A file named `a"b` is written as `a\"b`, so the quote doesn't end the parameter early.
        if (c == '"' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
      }
      body += "; filename=\"" + escaped + "\"";
    }
    body += "\r\n";
    if (!part.contentType.empty()) body += "Content-Type: " + part.contentType + "\r\n";
    body += "\r\n" + part.content + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

void SendTest::configure(gateway::Options& options) {
  InboxTest::configure(options);
  // Files as large as uploads take.
  options.maxBodyBytes = 64u << 20;
  // Both lambdas capture the fixture, so it must outlive the gateway that calls them.
  options.clock = [this] {
    return std::chrono::system_clock::time_point(kNow) + std::chrono::milliseconds(wallMs_.load());
  };
  options.timer = [this] { return start_ + std::chrono::milliseconds(timerMs_.load()); };
  // Comes last so that a derived fixture can replace anything set above, the clocks included.
  tune(options);
}

json SendTest::posted(const std::string& path, const json& body, const std::string& key) {
  Answer answer = post(path, body, key);
  EXPECT_EQ(answer.status, 200) << "POST " << path << " " << body.dump() << ": " << answer.body;
  // A body that isn't an object gives null here, as indexing it could throw.
  return answer.json.is_object() ? answer.json["data"] : json();
}

json SendTest::startUpload(const std::string& conversation, const std::string& contentType,
                           std::int64_t size, const std::string& type) {
  json body = {{"conversation_id", conversation},
               {"filename", "upload.bin"},
               {"content_type", contentType},
               {"size", size}};
  if (!type.empty()) body["type"] = type;
  return posted("/v1/attachments/uploads", body)["upload"];
}

std::string SendTest::pathOf(const std::string& url) const {
  std::string base = gateway_->baseURL();
  EXPECT_TRUE(url.starts_with(base + "/")) << url;
  return url.starts_with(base) ? url.substr(base.size()) : url;
}

std::vector<FormPart> SendTest::formFor(const json& ticket, const std::string& content,
                                        const std::string& contentType) {
  std::vector<FormPart> parts;
  for (const auto& [name, value] : ticket["fields"].items()) {  // json objects iterate sorted
    parts.push_back({name, std::nullopt, "", value.get<std::string>()});
  }
  parts.push_back({"file", "upload.bin", contentType, content});
  return parts;
}

Answer SendTest::postToStorage(const std::string& url, const std::string& body,
                               const std::string& contentType, const httplib::Headers& extra) {
  httplib::Request request;
  request.method = "POST";
  request.path = pathOf(url);
  request.headers = extra;
  request.set_header("Content-Type", contentType);
  request.body = body;
  httplib::Result result = newClient()->send(request);
  Answer answer;
  // With no answer at all, the caller gets a default `Answer` along with the failure.
  if (!result) {
    ADD_FAILURE() << "POST " << url << ": " << httplib::to_string(result.error());
    return answer;
  }
  answer.status = result->status;
  answer.headers = result->headers;
  answer.body = result->body;
  // The empty body of a 204 parses to a discarded value and doesn't throw.
  answer.json = json::parse(answer.body, nullptr, false);
  return answer;
}

std::string SendTest::uploadReady(const std::string& conversation, const std::string& contentType,
                                  const std::string& content, const std::string& type) {
  json ticket =
      startUpload(conversation, contentType, static_cast<std::int64_t>(content.size()), type);
  Answer stored = postToStorage(ticket["url"], formBody(formFor(ticket, content, contentType)));
  EXPECT_EQ(stored.status, 204) << stored.body;
  posted("/v1/attachments", {{"upload_id", ticket["id"]}});
  // Moves only the time that passes, which is enough to complete the upload; the gateway's clock
  // stays where it was for the caller's own checks.
  advanceTimer(std::chrono::minutes(1));
  json status = upload(ticket["id"]);
  EXPECT_EQ(status["status"], "ready") << status;
  return status["attachment"].value("id", "");
}

json SendTest::holdMessage(const std::string& text, const std::string& actor) {
  return posted(
      "/v1/messages/human-agent",
      {{"conversation_id", kHumanAgentThread}, {"text", text}, {"actor_id", actor}})["hold"];
}

}  // namespace gatewaytest
