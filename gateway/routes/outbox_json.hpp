// The wire form of uploads and holds. Tidy, optional members are null when absent; with
// variety they may be left out.
#pragma once

#include <string_view>

#include "gateway/framework/json_writer.hpp"
#include "gateway/model/outbox.hpp"

namespace gateway {

std::string_view stageName(UploadStage stage);
std::string_view holdStatusName(HoldStatus status);

// The answer to a new upload: where the file goes, and the form fields storage requires.
void writeUploadTicket(JsonWriter& out, const Upload& upload, std::string_view url);
// Where an upload has got to.
void writeUploadStatus(JsonWriter& out, const Upload& upload);
// The attachment a ready upload gives.
void writeUploadedAttachment(JsonWriter& out, const Upload& upload);
// `verifyUrl` goes out only while the hold waits for its check.
void writeHold(JsonWriter& out, const Hold& hold, std::string_view verifyUrl);

}  // namespace gateway
