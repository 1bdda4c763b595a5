// The test hooks: fault injection, the request log, and the outcomes of uploads and held
// messages, under /_gateway/ so that no /v1 route can ever collide with them. Only the
// gateway's own key may call them.
#include <algorithm>
#include <array>
#include <vector>

#include "gateway/framework/params.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/model/ids.hpp"
#include "gateway/model/store.hpp"
#include "gateway/routes/events.hpp"
#include "gateway/routes/outbox_json.hpp"
#include "gateway/routes/sends.hpp"

namespace gateway {
namespace {

Reply queueFaults(State& state, const Call& call) {
  auto body = call.jsonBody();
  if (!body) return body.error();
  // One fault or a list; all are checked before any is queued, so a bad list queues nothing.
  nlohmann::json list = body->is_array() ? *body : nlohmann::json::array({*body});
  std::vector<Fault> faults;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto fault = parseFault(list[i]);
    if (!fault) {
      return fail(400, "invalid_request", "fault " + std::to_string(i) + ": " + fault.error());
    }
    faults.push_back(std::move(*fault));
  }
  state.faults.push(std::move(faults));
  return ok({{"queued", list.size()}});
}

// One outcome as a hook takes it: {"outcome", "code", "message", "detail"}, the last three
// only for "fail" (the code defaults to send_failed).
std::expected<Outcome, std::string> parseOutcome(const nlohmann::json& value,
                                                 std::initializer_list<std::string_view> kinds,
                                                 std::string_view refused) {
  if (!value.is_object()) return std::unexpected("an outcome must be an object");
  static constexpr std::array<std::string_view, 4> kFields = {"outcome", "code", "message",
                                                              "detail"};
  for (const auto& [name, member] : value.items()) {
    if (std::ranges::find(kFields, name) == kFields.end()) {
      return std::unexpected("unknown field " + name);
    }
    if (!member.is_string()) return std::unexpected(name + " must be a string");
  }
  Outcome outcome{value.value("outcome", ""), {}};
  if (std::ranges::find(kinds, outcome.kind) == kinds.end()) {
    std::string names;
    for (std::string_view kind : kinds) names += (names.empty() ? "" : ", ") + std::string(kind);
    return std::unexpected("outcome must be one of " + names);
  }
  if (outcome.kind == "fail") {
    outcome.failure = {value.value("code", "send_failed"),
                       value.value("message", std::string(refused)), value.value("detail", "")};
  } else if (value.size() > 1) {
    return std::unexpected("code, message and detail go only with the outcome fail");
  }
  return outcome;
}

// Queues one outcome or a list of them; all are checked before any is queued.
Reply queueOutcomes(State& state, const Call& call, std::deque<Outcome> Outbox::*queue,
                    std::initializer_list<std::string_view> kinds, std::string_view refused) {
  auto body = call.jsonBody();
  if (!body) return body.error();
  nlohmann::json list = body->is_array() ? *body : nlohmann::json::array({*body});
  std::vector<Outcome> outcomes;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto outcome = parseOutcome(list[i], kinds, refused);
    if (!outcome) {
      return fail(400, "invalid_request", "outcome " + std::to_string(i) + ": " + outcome.error());
    }
    outcomes.push_back(std::move(*outcome));
  }
  return state.store.write([&](StoreData& data) {
    std::deque<Outcome>& queued = data.outbox.*queue;
    queued.insert(queued.end(), outcomes.begin(), outcomes.end());
    return ok({{"queued", queued.size()}});
  });
}

// Passes a hold's check as its page would, for tests that have no browser.
Reply passHoldNow(State& state, const Call& call) {
  const std::string& id = call.params.at("id");
  return state.store.write([&](StoreData& data) -> Reply {
    settleOutbox(data, state);
    auto found = data.outbox.holds.find(id);
    if (found == data.outbox.holds.end()) return fail(404, "hold_not_found", "no such hold");
    Hold& hold = found->second;
    if (hold.status != HoldStatus::Waiting) {
      return fail(409, "invalid_request",
                  "the hold is " + std::string(holdStatusName(hold.status)) + " already");
    }
    passHold(data, state, hold);
    return holdReply(state, call, hold);
  });
}

// A message from the participant, as if Meta had just sent it: it lands in the thread and
// goes out as message.received to the workspace's endpoints.
Reply injectInbound(State& state, const Call& call) {
  auto body = call.jsonBody();
  return state.store.write([&](StoreData& data) -> Reply {
    // The hooks take only the gateway's own key: its workspace, unless `tenant` names another.
    std::optional<std::string> workspace = call.queryValue("tenant");
    if (workspace->empty()) workspace = findKey(data, state.ownKey)->workspace;
    if (!data.hasWorkspace(*workspace)) {
      return fail(400, "invalid_request", "no workspace " + quotedId(*workspace));
    }
    if (!body) return body.error();
    if (!body->is_object()) {
      return fail(400, "invalid_request", "request body must be a JSON object");
    }
    auto id = body->find("conversation_id");
    auto text = body->find("text");
    if (id == body->end() || !id->is_string() || text == body->end() || !text->is_string() ||
        text->get_ref<const std::string&>().empty()) {
      return fail(400, "invalid_request", "conversation_id and text are required");
    }
    auto inbox = data.inboxes.find(*workspace);
    const Conversation* conversation =
        inbox == data.inboxes.end() ? nullptr : inbox->second.conversation(id->get<std::string>());
    if (!conversation) {
      return fail(404, "conversation_not_found",
                  "no conversation " + quotedId(id->get<std::string>()) + " in this workspace");
    }
    Message message;
    message.id = "mid." + randomToken(32);
    message.conversationId = conversation->id;
    message.direction = Direction::Inbound;
    message.text = text->get<std::string>();
    message.sentAt = state.now();
    const Message* stored = inbox->second.addMessage(std::move(message));
    Emitted emitted = emitEvent(data, state, *workspace, "message.received",
                                messageEventData(*conversation, *stored, *workspace));
    return ok({{"message_id", stored->id},
               {"event_id", emitted.eventId},
               {"delivery_ids", emitted.deliveryIds}});
  });
}

Reply listFaults(const State& state, const Call&) {
  return ok(state.faults.pending());
}

Reply clearFaults(State& state, const Call&) {
  state.faults.clear();
  return ok({{"cleared", true}});
}

Reply listRequests(const State& state, const Call&) {
  return ok(state.log.entries());
}

Reply clearRequests(State& state, const Call&) {
  state.log.clear();
  return ok({{"cleared", true}});
}

Reply queueUploadOutcomes(State& state, const Call& call) {
  return queueOutcomes(state, call, &Outbox::nextUploads, {"ready", "fail", "stall"},
                       "Meta refused the file");
}

Reply queueHoldOutcomes(State& state, const Call& call) {
  return queueOutcomes(state, call, &Outbox::nextHolds, {"pass", "fail", "expire"},
                       "Meta refused the message");
}

const RouteFamily kHookRoutes(
    "hooks", {
                 {"POST", "/_gateway/faults", Access::Gateway, queueFaults},
                 {"GET", "/_gateway/faults", Access::Gateway, listFaults},
                 {"DELETE", "/_gateway/faults", Access::Gateway, clearFaults},
                 {"GET", "/_gateway/requests", Access::Gateway, listRequests},
                 {"DELETE", "/_gateway/requests", Access::Gateway, clearRequests},
                 {"POST", "/_gateway/uploads/next", Access::Gateway, queueUploadOutcomes},
                 {"POST", "/_gateway/holds/next", Access::Gateway, queueHoldOutcomes},
                 {"POST", "/_gateway/events/inbound", Access::Gateway, injectInbound},
                 {"POST", "/_gateway/holds/:id/pass", Access::Gateway, passHoldNow},
             });

}  // namespace
}  // namespace gateway
