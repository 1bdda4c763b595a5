// The client's request pipeline (status handling, Retry-After, envelope and record decoding)
// over a transport that answers with the fuzzer's replies. The input:
//
//   <call>\n                      which service call to make, e.g. "messages.list"
//   <status>\n<Name: value\n>*\n<body>   a reply, like an HTTP answer without its framing
//   \n%%\n                        between replies: retries, page walks, polls and the steps of an
//                                 upload each take the next one
//
// Once the replies run out, every further request fails as a transport error would.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "larkspan/client.hpp"
#include "larkspan/deliveries.hpp"

namespace {

using namespace larkspan;

// One scripted answer. It owns copies of its text, and the header list keeps order and duplicates
// as written.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Consumes the view from the front: the status line, header lines up to a blank one, then
// everything left as the body. Text that ends before a blank line gives an empty body.
Reply readReply(std::string_view in) {
  Reply r;
  const std::string_view status = fuzz::takeLine(in);
  int n = 0;
  // Builds the number from at most three characters: "404" goes 4, 40, 404. A non-digit sets
  // -1000, and later digits cannot bring that back above zero: "2x4" goes 2, -1000, -9996. Such
  // values, and short ones like "20", fall outside 100 to 599, so the default 200 stands; "2000"
  // is cut to 200.
  for (char c : status.substr(0, 3)) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : -1000;
  if (n >= 100 && n <= 599) r.status = n;
  for (;;) {
    if (in.empty()) return r;
    const std::string_view line = fuzz::takeLine(in);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    // A line without a colon becomes a header named by the whole line with an empty value.
    // Otherwise one space after the colon is dropped and further ones are kept.
    const std::string_view value = colon == line.npos ? "" : line.substr(colon + 1);
    r.headers.emplace_back(line.substr(0, colon), value.substr(value.starts_with(' ') ? 1 : 0));
  }
  r.body = in;
  return r;
}

// Answers requests from the queue in order, whatever they ask for, so the input alone decides what
// the client sees.
class ScriptedTransport final : public Transport {
 public:
  std::deque<Reply> replies;

  Result<HttpResponse> roundTrip(const Context& ctx, const HttpRequest& req) override {
    if (req.bodySource) {  // read a streamed body through, as a real transport sends it
      char buf[4096];
      // Advances by what each read returned, up to 4096 bytes. An error or a zero-length read ends
      // the loop, which otherwise would not progress towards the declared length.
      for (std::uint64_t at = 0; at < req.bodySource->length;) {
        auto got = req.bodySource->read(at, buf, sizeof buf);
        if (!got || *got == 0) break;
        at += *got;
      }
    }
    // Tested before the queue is touched, so a request under an ended context uses up no reply.
    if (Err e = ctx.err()) return fail(e);
    if (replies.empty()) {
      return fail(makeErr<TransportError>(TransportKind::other, "no more replies", true));
    }
    Reply r = std::move(replies.front());
    replies.pop_front();
    HttpResponse resp;
    resp.status = r.status;
    resp.body = std::move(r.body);
    for (auto& [k, v] : r.headers) resp.headers.add(std::move(k), std::move(v));
    return resp;
  }
};

// Drops a success and renders a failure's message, so that building the error text is exercised
// too.
template <class T>
void settle(const Result<T>& r) {
  if (!r) (void)r.error().message();
}
void settle(const Err& e) {
  if (e) (void)e.message();
}
// Follows a sequence until its first error or its 1000th call back, which bounds the work when
// replies hold very many items. Returning false is what stops the sequence.
template <class T>
void walk(const ItemSeq<T>& seq) {
  int pages = 0;
  seq([&](T, Err e) {
    settle(e);
    return !e && ++pages < 1000;
  });
}

using Call = std::function<void(const Client&, const Context&)>;

// Built once, on first use, and kept for later inputs. The keys are views of string literals, so
// they stay valid. Ids and parameters are fixed; the fuzzer varies only the choice of call and the
// replies.
const std::map<std::string_view, Call>& calls() {
  static const std::map<std::string_view, Call> table = {
      {"ping", [](const Client& c, const Context& x) { settle(c.Ping(x)); }},
      {"messages.list", [](const Client& c, const Context& x) { settle(c.Messages.List(x, {})); }},
      {"messages.all", [](const Client& c, const Context& x) { walk(c.Messages.All(x, {})); }},
      {"messages.get", [](const Client& c, const Context& x) { settle(c.Messages.Get(x, "m_1")); }},
      {"messages.reply",
       [](const Client& c, const Context& x) {
         ReplyParams p;
         p.ConversationID = "c_1";
         p.Text = "hi";
         settle(c.Messages.Reply(x, p));
       }},
      {"messages.react",
       [](const Client& c, const Context& x) {
         ReactParams p;
         p.ConversationID = "c_1";
         p.MessageID = "m_1";
         p.Emoji = "x";
         settle(c.Messages.React(x, p));
       }},
      {"messages.human",
       [](const Client& c, const Context& x) {
         HumanAgentParams p;
         p.ConversationID = "c_1";
         p.Text = "hi";
         p.ActorID = "a_1";
         settle(c.Messages.SendAsHumanAgent(x, p));
       }},
      {"messages.hold",
       [](const Client& c, const Context& x) { settle(c.Messages.GetHold(x, "h_1")); }},
      {"messages.wait",
       [](const Client& c, const Context& x) {
         settle(c.Messages.WaitForHold(x, "h_1", std::chrono::seconds(30)));
       }},
      {"conversations.list",
       [](const Client& c, const Context& x) { settle(c.Conversations.List(x, {})); }},
      {"conversations.all",
       [](const Client& c, const Context& x) { walk(c.Conversations.All(x, {})); }},
      {"conversations.get",
       [](const Client& c, const Context& x) { settle(c.Conversations.Get(x, "c_1")); }},
      {"conversations.getall",
       [](const Client& c, const Context& x) { settle(c.Conversations.GetAll(x, "c_1")); }},
      {"conversations.erase",
       [](const Client& c, const Context& x) { settle(c.Conversations.Erase(x, "c_1")); }},
      {"attachments.get",
       [](const Client& c, const Context& x) { settle(c.Attachments.Get(x, "up_1")); }},
      {"attachments.upload",
       [](const Client& c, const Context& x) {
         // Size below matches these five bytes. The stream is local, and Upload gets only a
         // pointer to it, so it must live until the call returns.
         std::istringstream file("hello");
         UploadParams p;
         p.ConversationID = "c_1";
         p.File = &file;
         p.Size = 5;
         p.Filename = "a.png";
         p.WaitTimeout = std::chrono::seconds(30);
         settle(c.Attachments.Upload(x, p));
       }},
      {"webhooks.create",
       [](const Client& c, const Context& x) {
         CreateWebhookParams p;
         p.URL = "https://hooks.example/in";
         settle(c.Webhooks.Create(x, p));
       }},
      {"webhooks.list", [](const Client& c, const Context& x) { settle(c.Webhooks.List(x)); }},
      {"webhooks.get",
       [](const Client& c, const Context& x) { settle(c.Webhooks.Get(x, "we_1")); }},
      {"webhooks.update",
       [](const Client& c, const Context& x) {
         UpdateWebhookParams p;
         p.URL = "https://hooks.example/in";
         settle(c.Webhooks.Update(x, "we_1", p));
       }},
      {"webhooks.delete",
       [](const Client& c, const Context& x) { settle(c.Webhooks.Delete(x, "we_1")); }},
      {"webhooks.rotate",
       [](const Client& c, const Context& x) { settle(c.Webhooks.RotateSecret(x, "we_1")); }},
      {"webhooks.test",
       [](const Client& c, const Context& x) { settle(c.Webhooks.Test(x, "we_1")); }},
      {"deliveries.list",
       [](const Client& c, const Context& x) {
         settle(c.Webhooks.Deliveries.List(x, "we_1", {}));
       }},
      {"deliveries.all",
       [](const Client& c, const Context& x) { walk(c.Webhooks.Deliveries.All(x, "we_1", {})); }},
      {"deliveries.summary",
       [](const Client& c, const Context& x) {
         settle(c.Webhooks.Deliveries.Summary(x, "we_1", {}));
       }},
      {"deliveries.replay",
       [](const Client& c, const Context& x) {
         settle(c.Webhooks.Deliveries.Replay(x, "we_1", "dl_1"));
       }},
      {"deliveries.replayall",
       [](const Client& c, const Context& x) {
         ReplayAllParams p;
         // 29600 less than the scripted clock's starting value of 1788429600, so the range begins
         // in that clock's past.
         p.From = timeFromUnix(1788400000);
         settle(c.Webhooks.Deliveries.ReplayAll(x, "we_1", p));
       }},
  };
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::text(data, size);
  const std::string_view name = fuzz::takeLine(in);
  auto found = calls().find(name);
  // The name must match a key exactly; an unknown one ends the run before a client is built.
  if (found == calls().end()) return 0;

  auto transport = std::make_shared<ScriptedTransport>();
  constexpr std::string_view kSeparator = "\n%%\n";
  for (;;) {
    // Without a separator, end is npos and substr takes all the rest, so there is always at least
    // one reply, and an empty one is a 200 with no headers or body. The newline before %% belongs
    // to the separator: "200\n\nab\n%%\n500" gives a first body of "ab" and then a 500.
    const std::size_t end = in.find(kSeparator);
    transport->replies.push_back(readReply(in.substr(0, end)));
    if (end == in.npos) break;
    in.remove_prefix(end + kSeparator.size());
  }
  // A clock that the waits move forward, so polls and Retry-After dates see time pass.
  auto clock = std::make_shared<Time>(timeFromUnix(1788429600));
  // Clock, sleep and random source are all replaced, so a run depends on its input and not on real
  // time or chance. Sleeping moves the shared clock by the requested duration and returns at once:
  // a 30-second wait takes no real time.
  auto client =
      Client::New("lsk_test_fuzz", {WithTransport(transport), WithBaseURL("https://gw.example"),
                                    WithMaxRetries(2), WithClock([clock] { return *clock; }),
                                    WithSleep([clock](const Context& ctx, Duration d) -> Err {
                                      *clock = timeAdd(*clock, d);
                                      // Reports an ended context as the sleep's result, so a wait
                                      // can still be cut short.
                                      return ctx.err();
                                    }),
                                    WithRandom([](std::int64_t) { return std::int64_t{0}; })});
  // The key and options are constants, so a failure here does not come from the input; the next
  // line dereferences the client and needs it present.
  FUZZ_CHECK(client);
  // No outcome is compared: the call may succeed or fail, and what counts is that it returns
  // without crashing.
  found->second(**client, Context::background());
  return 0;
}
