// The page behind a hold's verify_url, where the person who wrote a human-agent message sees
// it and sends it with one button. The link's secret passes the check once; a wrong secret,
// a second try or a lapsed hold gets an error page and changes nothing. Plain HTML: the check
// raises the cost of sending by script, it proves nothing about who is there.

#include <algorithm>
#include <chrono>

#include "gateway/framework/markup.hpp"
#include "gateway/framework/routes.hpp"
#include "gateway/framework/wire_time.hpp"
#include "gateway/model/secrets.hpp"
#include "gateway/routes/sends.hpp"

namespace gateway {
namespace {

constexpr std::string_view kStyle =
    "body{font:16px/1.5 system-ui,sans-serif;max-width:36rem;margin:3rem auto;padding:0 1rem;"
    "color:#1d1d1f}blockquote{white-space:pre-wrap;border-left:4px solid #c9c9d1;margin:1rem 0;"
    "padding:.5rem 1rem;background:#f6f6f8}button{font:inherit;padding:.5rem 1.25rem}"
    ".note{color:#5f5f6b;font-size:.9rem}"
    ".cp{font:.8em ui-monospace,monospace;color:#8a1c1c;background:#fdecec;border-radius:3px;"
    "padding:0 .2em}";

Reply page(int status, std::string_view title, const std::string& content) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"robots\" content=\"noindex\">\n<title>" +
      escapeMarkup(title) + " · LarkSpan</title>\n<style>" + std::string(kStyle) +
      "</style>\n</head>\n<body>\n<main>\n<h1>" + escapeMarkup(title) + "</h1>\n" + content +
      "</main>\n</body>\n</html>\n";
  Reply reply = rawReply(status, "text/html; charset=utf-8", std::move(html));
  // The link carries a secret: no cache keeps the page, no link on it passes the address on,
  // and no other site can frame it to have the button pressed unseen.
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.headers.emplace_back("Referrer-Policy", "no-referrer");
  reply.headers.emplace_back("X-Frame-Options", "DENY");
  reply.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                             "frame-ancestors 'none'");
  return reply;
}

Reply notice(int status, std::string_view title, std::string_view text) {
  return page(status, title, "<p>" + visibleMarkup(text) + "</p>\n");
}

// Outside text inside a sentence of the page. The page is where a person decides to send, so
// it must show what will be sent: characters that draw as nothing or reorder their neighbours
// are shown by their code points, and the text is isolated, so that what it holds cannot
// reorder the page's own words around it.
std::string isolated(std::string_view text) {
  return "<bdi>" + visibleMarkup(text) + "</bdi>";
}

Reply notValid(int status) {
  return notice(status, "This link is not valid",
                "No message waits for a check at this link. Ask for a new link.");
}

// The page for a hold that no longer waits.
Reply finished(const Hold& hold) {
  switch (hold.status) {
    case HoldStatus::Sent:
      return notice(410, "This link was used",
                    "The message was sent. There is nothing more to do.");
    case HoldStatus::Failed:
      return notice(
          410, "This link was used",
          "The message could not be sent: " + (hold.error ? hold.error->message : "") + ".");
    case HoldStatus::Expired:
    case HoldStatus::Waiting:
      break;
  }
  return notice(410, "This link has expired", "Nothing was sent. Ask for a new link.");
}

std::string messageMarkup(const Hold& hold) {
  const Outgoing& message = hold.message;
  std::string html = "<p>Written by <strong>" + isolated(hold.actorId) +
                     "</strong> for the conversation <code>" + isolated(hold.conversationId) +
                     "</code>";
  if (message.replyTo) html += ", in reply to <code>" + isolated(*message.replyTo) + "</code>";
  html += ":</p>\n";
  if (message.text) {
    html += "<blockquote dir=\"auto\">" + visibleMarkup(*message.text) + "</blockquote>\n";
  }
  if (!message.attachments.empty()) {
    html += "<ul>\n";
    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
      const Attachment& attachment = message.attachments[i];
      std::string what = message.attachmentIds[i] ? "uploaded file " + *message.attachmentIds[i]
                                                  : attachment.url.value_or("");
      html += "<li>" + escapeMarkup(attachment.type) + ": " + isolated(what) + "</li>\n";
    }
    html += "</ul>\n";
  }
  return html;
}

// When the link lapses, as people read it, with the instant for machines in `datetime`. The
// time left is the shorter by the two clocks, since the hold lapses at whichever comes first.
std::string expiryMarkup(const State& state, const Hold& hold) {
  using namespace std::chrono;
  milliseconds left =
      std::min<milliseconds>(hold.expires.wire - state.now(),
                             duration_cast<milliseconds>(hold.expires.real - state.elapsed()));
  return "<time datetime=\"" + rfc3339(system_clock::time_point(hold.expires.wire)) + "\">" +
         readableTime(hold.expires.wire) + "</time> (" + readableWait(left) + ")";
}

Reply confirmation(const State& state, const Hold& hold) {
  return page(200, "Send this message?",
              messageMarkup(hold) + "<form method=\"post\" action=\"/verify/" +
                  escapeMarkup(hold.id) + "\">\n<input type=\"hidden\" name=\"secret\" value=\"" +
                  escapeMarkup(hold.secret) +
                  "\">\n<button type=\"submit\">Send the message</button>\n</form>\n"
                  "<p class=\"note\">The link works once, until " +
                  expiryMarkup(state, hold) +
                  ". Only the person who wrote the message should open it.</p>\n");
}

// Both the page and its form find the hold the same way; none when the page must refuse.
std::expected<Hold*, Reply> heldFor(StoreData& data, const State& state, const std::string& id,
                                    std::string_view secret) {
  settleOutbox(data, state);
  auto found = data.outbox.holds.find(id);
  if (found == data.outbox.holds.end()) return std::unexpected(notValid(404));
  Hold& hold = found->second;
  if (!sameSecret(secret, hold.secret)) return std::unexpected(notValid(403));
  if (hold.status != HoldStatus::Waiting) return std::unexpected(finished(hold));
  return &hold;
}

Reply showHold(State& state, const Call& call) {
  return state.store.write([&](StoreData& data) -> Reply {
    auto hold = heldFor(data, state, call.params.at("id"), call.queryValue("secret"));
    if (!hold) return hold.error();
    return confirmation(state, **hold);
  });
}

Reply passCheck(State& state, const Call& call) {
  std::multimap<std::string, std::string> form = parseQuery(call.body);
  auto secret = form.find("secret");
  return state.store.write([&](StoreData& data) -> Reply {
    auto hold = heldFor(data, state, call.params.at("id"),
                        secret == form.end() ? std::string_view() : secret->second);
    if (!hold) return hold.error();
    passHold(data, state, **hold);
    if ((*hold)->status != HoldStatus::Sent) {
      return notice(409, "The message was not sent",
                    "The check passed, but the message could not be sent: " +
                        (*hold)->error.value_or(Failure{}).message + ".");
    }
    return notice(200, "Sent", "The message was sent. You can close this page.");
  });
}

const RouteFamily kHoldPageRoutes("hold_page", {
                                                   {"GET", "/verify/:id", Access::Open, showHold},
                                                   {"POST", "/verify/:id", Access::Open, passCheck},
                                               });

}  // namespace
}  // namespace gateway
