// webhooks listen: a receiver on this machine that verifies each delivery, prints one line for
// it, and may re-post it to the user's own application or keep it as a capture file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "app.hpp"
#include "commands/verify.hpp"
#include "errors/errors.hpp"
#include "larkspan/private/text.hpp"
#include "larkspan/private/utf8.hpp"
#include "larkspan/transport.hpp"
#include "larkspan/verify.hpp"
#include "output/safetext.hpp"
#include "receiver/receiver.hpp"
#include "receiver/signing_secret.hpp"
#include "registry.hpp"

namespace larkspan::cli {

namespace {

constexpr int kDefaultMaxBody = 1 << 20;
// What the captures of unverified deliveries may take of the disk in one run: anyone who can
// reach the port can send them.
constexpr std::size_t kMaxUnverifiedSaved = 64u << 20;
// What an application may answer a forwarded delivery: its status is all that is passed on.
constexpr std::size_t kMaxForwardAnswer = 1 << 20;

struct listenFlags {
  std::string listen = "127.0.0.1:0";
  std::vector<std::string> secrets;
  std::vector<std::string> secretFiles;
  std::string forwardTo;
  std::string save;
  bool saveUnverified = false;
  int maxBody = kDefaultMaxBody;
  Duration tolerance = std::chrono::minutes(5);
};

// Fields that describe one hop of a request, not the delivery: they are not passed on.
bool isHopByHop(std::string_view name, std::string_view connection) {
  for (std::string_view hop :
       {"Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate", "Proxy-Authorization",
        "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Host", "Content-Length", "Expect"}) {
    if (equalFold(name, hop)) return true;
  }
  // Connection may name more fields of this hop.
  return hasToken(connection, name);
}

bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    utf8::Rune r = utf8::decode(s, i);
    if (!r.valid) return false;
    i += static_cast<std::size_t>(r.len);
  }
  return true;
}

// Letters, digits, "-" and "_" survive; anything else an id holds becomes "_", so that no
// delivery picks where its capture goes.
std::string fileSafe(std::string_view id) {
  std::string out;
  for (char ch : id.substr(0, 64)) {
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                      (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    out += keep ? ch : '_';
  }
  return out.empty() ? "event" : out;
}

// The capture `larkspan verify --file` reads: header names in lower case (a repeated field as
// an array of its values), and the body as it arrived.
std::string captureText(const ReceivedRequest& req) {
  std::vector<std::pair<std::string, std::vector<std::string>>> fields;
  for (const auto& [name, value] : req.headers) {
    std::string lower(name);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto it = std::find_if(fields.begin(), fields.end(), [&](auto& f) { return f.first == lower; });
    if (it == fields.end()) {
      fields.push_back({std::move(lower), {value}});
    } else {
      it->second.push_back(value);
    }
  }
  JsonWriter j(2);
  j.beginObject();
  j.key("headers");
  j.beginObject();
  for (const auto& [name, values] : fields) {
    j.key(name);
    if (values.size() == 1) {
      j.string(values.front());
      continue;
    }
    j.beginArray();
    for (const auto& v : values) j.string(v);
    j.endArray();
  }
  j.endObject();
  j.key("body");
  j.string(req.body);
  j.endObject();
  return std::move(j).finish().value_or("") + "\n";
}

// What one delivery came to: the line printed for it.
struct outcome {
  Time at;
  std::string deliveryID, eventID, type;
  // The signature's result: "verified", "failed", "invalid" (a signed body that is no event),
  // or empty when the request never came to a check.
  std::string signature;
  bool verified = false;
  int status = 0;
  std::string error;  // why it was not taken; empty when it was
  int forwardStatus = 0;
  std::string saved;
};

class listener {
 public:
  listener(const app& a, const listenFlags& f, std::vector<std::string> secrets, const Context& ctx)
      : app_(a), flags_(f), secrets_(std::move(secrets)), ctx_(ctx) {
    if (!f.forwardTo.empty()) transport_ = newCurlTransport();
  }

  void printHeader() {
    if (app_.quiet || app_.outputAs == outputFormat::json) return;
    std::string line =
        pad("TIME", 20) + pad("EVENT_ID", 28) + pad("TYPE", 20) + pad("SIGNATURE", 9) + "STATUS";
    if (app_.color) line = "\033[1m" + line + "\033[0m";
    (void)app_.stdout_->write(line + "\n");
  }

  ReceiverAnswer handle(const ReceivedRequest& req) {
    outcome o;
    o.at = app_.now();
    o.deliveryID = req.header("LarkSpan-Delivery-Id");
    ReceiverAnswer answer = take(req, o);
    print(o);
    return answer;
  }

  void refused(const Refusal& r) {
    outcome o;
    o.at = app_.now();
    o.status = r.status;
    o.error = r.reason;
    print(o);
  }

 private:
  // Checked, then kept, then passed on: a delivery that could not be kept is answered 500
  // before the application sees it, so the gateway's retry brings it to the application once.
  ReceiverAnswer take(const ReceivedRequest& req, outcome& o) {
    if (req.method != "POST") {
      o.status = 405;
      o.error = "method " + req.method + " is not accepted";
      return {405, "only POST is accepted\n", {{"Allow", "POST"}}};
    }
    check(req, o);
    if (!flags_.save.empty() && o.verified) {
      if (Err e = save(req, o)) {
        o.status = 500;
        o.error = "save: " + e.message();
        return {500, "the delivery could not be kept\n", {}};
      }
    } else if (!flags_.save.empty() && flags_.saveUnverified) {
      // Kept for a look only: failing to keep it changes nothing of the answer.
      if (Err e = save(req, o)) note("not saved: " + e.message());
    }
    if (!o.verified) {
      o.status = 400;
      return {400, o.error + "\n", {}};
    }
    return forward(req, o);
  }

  void check(const ReceivedRequest& req, outcome& o) const {
    WebhookHeaders headers;
    for (const auto& [name, value] : req.headers) {
      auto& values = headers[canonicalHeaderName(name)];
      if (values.empty()) {
        values.push_back(value);
      } else {
        values.front() += ", " + value;  // one field, as HTTP joins a repeated one
      }
    }
    Err first;
    for (const auto& secret : secrets_) {
      auto ev = VerifyWebhook(req.body, &headers, secret,
                              {WithTolerance(flags_.tolerance), WithNow(app_.now)});
      if (ev) {
        o.verified = true;
        o.signature = "verified";
        o.eventID = ev->ID;
        o.type = ev->Type;
        return;
      }
      // A proven body that is no event fails alike with any secret.
      if (!first || is(ev.error(), ErrInvalidEventPayload())) first = ev.error();
      if (is(ev.error(), ErrInvalidEventPayload())) break;
    }
    if (!is(first, ErrInvalidEventPayload())) {
      // Shown, never trusted: what the unproven body says it is.
      if (auto ev = ParseEvent(req.body)) {
        o.eventID = ev->ID;
        o.type = ev->Type;
      }
    }
    o.signature = is(first, ErrInvalidEventPayload()) ? "invalid" : "failed";
    o.error = trimLarkspanPrefix(first.message());
  }

  ReceiverAnswer forward(const ReceivedRequest& req, outcome& o) {
    if (!transport_) {
      o.status = 200;
      return {200, "verified\n", {}};
    }
    HttpRequest out;
    out.method = "POST";
    out.url = flags_.forwardTo;
    const std::string connection = req.header("Connection");
    for (const auto& [name, value] : req.headers) {
      if (!isHopByHop(name, connection)) out.headers.add(name, value);
    }
    out.body = req.body;
    out.maxBody = kMaxForwardAnswer;
    // The application may have acted on it: never sent twice by the transport.
    out.atMostOnce = true;
    const Context ctx = app_.timeout.count() > 0 ? ctx_.withTimeout(app_.timeout) : ctx_;
    auto got = transport_->roundTrip(ctx, out);
    if (!got || got->status < 200 || got->status > 599) {
      o.status = 502;
      o.error = got ? "forward: the application answered status " + std::to_string(got->status)
                    : "forward: " + trimLarkspanPrefix(got.error().message());
      return {502, o.error + "\n", {}};
    }
    o.forwardStatus = got->status;
    o.status = got->status;
    return {got->status, "forwarded\n", {}};
  }

  Err save(const ReceivedRequest& req, outcome& o) {
    if (!validUTF8(req.body)) {
      // A capture holds the body as JSON text, which cannot carry these bytes exactly.
      note("not saved: the body is not UTF-8 text");
      return nullptr;
    }
    const std::string text = captureText(req);
    if (!o.verified && !takeUnverifiedRoom(text.size())) return nullptr;
    const std::string base = flags_.save + "/" + std::to_string(unixMillis(o.at)) + "-";
    const std::string tail = o.verified ? fileSafe(o.eventID) : "unverified";
    Err err;
    // The name is unique in this run; another listener saving here may have taken it.
    for (int tries = 0; tries < 5; ++tries) {
      const std::string path =
          base + std::to_string(::getpid()) + "-" + std::to_string(++saved_) + "-" + tail + ".json";
      err = writePrivateFile(path, text, false);
      if (!err) {
        o.saved = path;
        return nullptr;
      }
    }
    return err;
  }

  // Whether an unverified capture of `bytes` still fits in what this run keeps of them; the
  // first one that does not says so once.
  bool takeUnverifiedRoom(std::size_t bytes) {
    std::lock_guard lock(mu_);
    if (unverifiedFull_ || bytes > kMaxUnverifiedSaved - unverifiedSaved_) {
      if (!unverifiedFull_) {
        unverifiedFull_ = true;
        (void)app_.stderr_->write("not saved: the unverified captures of this run reached " +
                                  std::to_string(kMaxUnverifiedSaved >> 20) +
                                  " MiB; later ones are not kept\n");
      }
      return false;
    }
    unverifiedSaved_ += bytes;
    return true;
  }

  void note(const std::string& text) {
    std::lock_guard lock(mu_);
    (void)app_.stderr_->write(visibleControls(text, false) + "\n");
  }

  static std::string pad(std::string text, std::size_t width) {
    const std::size_t n = utf8::count(text);
    text.append(n < width ? width - n + 2 : 2, ' ');
    return text;
  }

  std::string tableLine(const outcome& o) const {
    auto cell = [](const std::string& s) { return s.empty() ? "-" : visibleControls(s, false); };
    std::string status = std::to_string(o.status);
    if (!o.error.empty()) status += " " + visibleControls(o.error, false);
    return pad(fmtTime(o.at), 20) + pad(cell(truncate(o.eventID, 40)), 28) +
           pad(cell(truncate(o.type, 40)), 20) + pad(o.signature.empty() ? "-" : o.signature, 9) +
           status + "\n";
  }

  std::string jsonLine(const outcome& o) const {
    JsonWriter j;
    j.beginObject();
    j.key("time");
    j.time(o.at);
    auto optional = [&](std::string_view key, const std::string& value) {
      j.key(key);
      if (value.empty()) {
        j.null();
      } else {
        j.string(value);
      }
    };
    optional("delivery_id", o.deliveryID);
    optional("event_id", o.eventID);
    optional("type", o.type);
    j.key("verified");
    j.boolean(o.verified);
    optional("signature", o.signature);
    j.key("status");
    j.integer(o.status);
    stringIfSet(j, "error", o.error);
    if (o.forwardStatus) {
      j.key("forward_status");
      j.integer(o.forwardStatus);
    }
    stringIfSet(j, "saved", o.saved);
    j.endObject();
    return std::move(j).finish().value_or("{}") + "\n";
  }

  void print(const outcome& o) {
    std::string line;
    if (app_.quiet) {
      if (!o.verified) return;
      line = visibleControls(o.eventID, false) + "\n";
    } else if (app_.outputAs == outputFormat::json) {
      line = jsonLine(o);
    } else {
      line = tableLine(o);
    }
    std::lock_guard lock(mu_);
    (void)app_.stdout_->write(line);
  }

  const app& app_;
  const listenFlags& flags_;
  std::vector<std::string> secrets_;
  Context ctx_;
  std::shared_ptr<Transport> transport_;
  std::mutex mu_;
  std::atomic<int> saved_{0};
  std::size_t unverifiedSaved_ = 0;  // guarded by mu_
  bool unverifiedFull_ = false;      // guarded by mu_
};

// A folder that another user owns or may write to is refused, as ssh refuses one: whoever
// controls it could read the captures, or plant links where they are written.
Err checkSaveFolder(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return newErrorf("--save %s: %s", {dir, std::string(std::strerror(errno))});
  }
  if (st.st_uid != ::geteuid()) {
    return newErrorf("--save %s: the folder belongs to another user; use a folder of your own",
                     {dir});
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return newErrorf(
        "--save %s: other users may write to the folder; use a folder of your own or run "
        "\"chmod go-w %s\"",
        {dir, dir});
  }
  return nullptr;
}

bool isHTTPURL(std::string_view url) {
  std::string_view rest;
  if (url.size() > 8 && equalFold(url.substr(0, 8), "https://")) {
    rest = url.substr(8);
  } else if (url.size() > 7 && equalFold(url.substr(0, 7), "http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  return !rest.empty() && rest.front() != '/' && !hasControl(url) &&
         url.find(' ') == std::string_view::npos;
}

std::unique_ptr<Command> webhooksListenCommand(app& a) {
  auto f = std::make_shared<listenFlags>();
  auto c = std::make_unique<Command>();
  c->use = "listen";
  c->shortText = "Receive deliveries on this machine and verify each one";
  c->longText =
      "Run an HTTP receiver for webhook deliveries on this machine, verify the\n"
      "LarkSpan-Signature of each one against the endpoint's signing secret, and print one\n"
      "line per delivery: its time, event id, type, the signature's result and the status\n"
      "answered. --output json prints one JSON object per line instead; --quiet prints only\n"
      "the ids of verified events.\n"
      "\n"
      "The receiver listens on 127.0.0.1 and a free port unless --listen says otherwise; the\n"
      "first line on standard error says where (\"Listening on http://127.0.0.1:PORT\").\n"
      "Register that URL with \"larkspan webhooks create\" against a gateway that accepts\n"
      "local endpoints. A verified delivery is answered 200 and any other 400 with the reason,\n"
      "so the gateway retries it.\n"
      "\n"
      "The signing secret comes from LARKSPAN_WEBHOOK_SECRET, from --secret-file (a file that\n"
      "holds the secret and at most a final newline; make it 0600) or from --secret, the least\n"
      "safe way: a command line is shown to every user of this machine (ps). The flags win over\n"
      "the variable, and do not mix; give one of them twice during a rotation's overlap. The\n"
      "secret is never printed.\n"
      "\n"
      "--forward-to re-posts each verified delivery, its exact body and headers, to your own\n"
      "application and answers the gateway with the application's status (502 when it cannot\n"
      "be reached or does not answer within --timeout); redirects are not followed. --save\n"
      "keeps each verified delivery as a capture file (0600, in a folder made 0700 when\n"
      "missing; a folder of another user, or one that others may write to, is refused) that\n"
      "\"larkspan verify --file\" reads. --save-unverified keeps the others too, up to 64 MiB\n"
      "of them in a run: anyone who reaches the port can send those.\n"
      "\n"
      "Only POST is accepted, with a Content-Length (chunked bodies are refused) and a body of\n"
      "at most --max-body bytes (larger ones are answered 413). Connections stay open between\n"
      "deliveries; one that sends nothing for 5 seconds, or takes longer than 10 seconds over a\n"
      "request, is closed. Ctrl-C stops it (exit 0).";
  c->example =
      "  # Watch deliveries and verify them with the endpoint's secret, kept in a file\n"
      "  larkspan webhooks listen --listen 127.0.0.1:8787 --secret-file ~/.larkspan-whs\n"
      "\n"
      "  # Pass verified deliveries on to an app and keep each one for later\n"
      "  LARKSPAN_WEBHOOK_SECRET=... larkspan webhooks listen \\\n"
      "    --forward-to http://localhost:3000/webhooks --save ./deliveries -o json";
  c->args = noArgs;
  auto& fl = c->flags();
  fl.addString(&f->listen, "listen", 0, "127.0.0.1:0",
               "address to receive deliveries on, HOST:PORT (port 0 picks a free one)");
  fl.addStringArray(&f->secrets, "secret", 0, {},
                    "the endpoint's signing secret, repeatable for a rotation's overlap; other "
                    "users see it in ps: prefer LARKSPAN_WEBHOOK_SECRET or --secret-file");
  fl.addStringArray(&f->secretFiles, "secret-file", 0, {},
                    "read the signing secret from this file (0600), repeatable for a "
                    "rotation's overlap");
  fl.addString(&f->forwardTo, "forward-to", 0, "",
               "re-post each verified delivery to this URL and answer with its status");
  fl.addString(&f->save, "save", 0, "",
               "write each verified delivery to this folder as a capture file for larkspan "
               "verify");
  fl.addBool(&f->saveUnverified, "save-unverified", 0, false,
             "with --save, keep unverified deliveries too (up to 64 MiB in a run)");
  fl.addInt(&f->maxBody, "max-body", 0, kDefaultMaxBody,
            "largest body accepted, in bytes; larger ones are answered 413");
  fl.addDuration(&f->tolerance, "tolerance", 0, std::chrono::minutes(5),
                 "maximum age of the delivery timestamp");
  c->run = a.run([&a, f](Command& cmd, const Args&) -> Err {
    if (a.outputAs == outputFormat::yaml) {
      return usagef(
          "webhooks listen prints a table or JSON lines: --output yaml is not "
          "supported",
          {});
    }
    if (f->saveUnverified && f->save.empty()) {
      return usagef("--save-unverified is only used with --save", {});
    }
    auto secrets = signingSecrets(f->secrets, f->secretFiles, a.env(kWebhookSecretVariable));
    if (!secrets) return secrets.error();
    if (f->maxBody <= 0) return usagef("--max-body must be positive", {});
    if (f->tolerance < Duration::zero()) return usagef("--tolerance must not be negative", {});
    if (!f->forwardTo.empty() && !isHTTPURL(f->forwardTo)) {
      return usagef("--forward-to must be an http:// or https:// URL", {});
    }
    if (!f->save.empty()) {
      if (Err e = makePrivateFolders(f->save)) return e;
      if (Err e = checkSaveFolder(f->save)) return e;
    }
    ReceiverLimits limits;
    limits.maxBody = static_cast<std::size_t>(f->maxBody);
    auto receiver = Receiver::listen(f->listen, limits);
    if (!receiver) return receiver.error();

    (void)a.stderr_->write("Listening on http://" + (*receiver)->address() + "\n");
    std::string plan = "Verifying with " + std::to_string(secrets->size()) +
                       (secrets->size() == 1 ? " secret" : " secrets");
    if (!f->forwardTo.empty()) plan += "; forwarding to " + redactURL(f->forwardTo);
    if (!f->save.empty()) plan += "; saving to " + f->save;
    (void)a.stderr_->write(visibleControls(plan, false) + ". Press Ctrl-C to stop.\n");

    listener l(a, *f, std::move(*secrets), cmd.context());
    l.printHeader();
    Receiver::Handlers handlers;
    handlers.request = [&l](const ReceivedRequest& req) { return l.handle(req); };
    handlers.refused = [&l](const Refusal& r) { l.refused(r); };
    return (*receiver)->serve(cmd.context(), std::move(handlers));
  });
  return c;
}

}  // namespace

void registerListenCommands(commandRegistry& r) {
  r.addUnder("webhooks", webhooksListenCommand,
             {{overviewSentence::also, 10,
               "receives deliveries on this machine and verifies each one (webhooks listen)"}});
}

}  // namespace larkspan::cli
