// The message table, shared by the messages group and a conversation's thread.
#pragma once

#include <string>
#include <vector>

#include "larkspan/types.hpp"
#include "output/output.hpp"

namespace larkspan::cli {

// Absent attachment lists become empty ones, so JSON and YAML print [] and never null.
void withAttachments(Message& m);
void withAttachments(std::vector<Message>& messages);
// The attachment types joined by ",", or "-" without attachments.
std::string mediaTypes(const Message& m);
const listShape<Message>& messageShape();

}  // namespace larkspan::cli
