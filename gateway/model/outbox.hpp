// The send side of a workspace besides its inbox: files on their way to Meta, human-agent
// messages held for a check in the browser, and each conversation's send budget.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/model/inbox.hpp"

namespace gateway {

using SteadyTime = std::chrono::steady_clock::time_point;

// A moment that passes by either of two clocks: the gateway's clock, which answers follow and
// which may be fixed, and the time that really goes by, so that uploads settle and holds
// lapse under a fixed clock too.
struct Deadline {
  Seconds wire{};
  SteadyTime real{};
};

// Why an upload or a held message failed, as its record names it.
struct Failure {
  std::string code;
  std::string message;
  std::string detail;
};

// How the next upload to finish, or the next message to be held, ends (a test hook's wish).
struct Outcome {
  std::string kind;  // uploads: ready, fail, stall; holds: pass, fail, expire
  Failure failure;   // for "fail"
};

enum class UploadStage : std::uint8_t { Waiting, Processing, Ready, Failed };

struct Upload {
  std::string id;
  std::string workspace;
  std::string conversationId;
  std::string filename;
  std::string contentType;
  std::string type;  // image, video, audio or file
  std::int64_t size = 0;
  std::int64_t maxSize = 0;
  bool testScope = false;
  // The form fields that storage requires, in the order the upload lists them.
  std::vector<std::pair<std::string, std::string>> fields;
  Deadline urlExpires;  // storage takes the file until then
  Deadline lapses;      // after a day the upload is gone, whatever became of it
  UploadStage stage = UploadStage::Waiting;
  bool received = false;                  // storage has the file
  std::string file;                       // the bytes, until handed to Meta
  std::optional<SteadyTime> settlesAt;    // of a processing upload; none: it never settles
  std::optional<Failure> outcomeFailure;  // a processing upload that will fail
  std::string attachmentId;               // once ready
  std::optional<Failure> error;           // once failed
};

// What one send carries, checked: text or attachments, and maybe the message it answers.
struct Outgoing {
  std::optional<std::string> text;
  std::vector<Attachment> attachments;  // as Meta fetches them
  // At the same positions: the attachment id of an uploaded file, none for a link.
  std::vector<std::optional<std::string>> attachmentIds;
  std::optional<std::string> replyTo;
};

enum class HoldStatus : std::uint8_t { Waiting, Sent, Failed, Expired };

struct Hold {
  std::string id;
  std::string workspace;
  std::string conversationId;
  HoldStatus status = HoldStatus::Waiting;
  Seconds createdAt{};
  Deadline expires;
  std::string secret;  // the one-time secret of the check; only the link carries it
  Outgoing message;
  std::string actorId;
  bool testScope = false;
  std::optional<Outcome> scripted;  // settles the hold at its next reading
  std::string platformMessageId;    // once sent
  std::optional<Failure> error;     // once failed
};

struct Outbox {
  std::map<std::string, Upload, std::less<>> uploads;
  std::map<std::string, Hold, std::less<>> holds;
  // The times of recent sends, by workspace and conversation.
  std::map<std::string, std::deque<Seconds>, std::less<>> sends;
  std::deque<Outcome> nextUploads;
  std::deque<Outcome> nextHolds;
};

// How the send side behaves: set at start, the same for every workspace.
struct SendRules {
  std::chrono::milliseconds uploadDelay{1500};  // from the finish to ready or failed
  std::chrono::milliseconds holdTtl{15 * 60 * 1000};
  int sendsPerMinute = 10;  // per conversation
};

}  // namespace gateway
