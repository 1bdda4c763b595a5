// verify: checks a captured webhook delivery offline. No credentials, no client, no network;
// the hash's library is loaded by the library when the signature is computed.
#include "commands/verify.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "app.hpp"
#include "errors/errors.hpp"
#include "larkspan/private/json_read.hpp"
#include "larkspan/private/text.hpp"
#include "larkspan/verify.hpp"
#include "output/output.hpp"
#include "platform/input.hpp"
#include "receiver/signing_secret.hpp"
#include "registry.hpp"

namespace larkspan::cli {

namespace {

constexpr std::string_view kSecretPrefix = "whs_";

Err tooLarge() {
  return newErrorf("the input is larger than %d MiB", {static_cast<int>(kMaxVerifyInput >> 20)});
}

// What verify prints for a proven event; its data is read where the body lies.
struct verifiedEvent {
  const Event& ev;
  std::string_view data;
};

void encode(Encoder& e, const verifiedEvent& v) {
  e.beginObject();
  e.key("id");
  e.string(v.ev.ID);
  e.key("type");
  e.string(v.ev.Type);
  e.key("created");
  e.integer(v.ev.Created);
  e.key("verified");
  e.boolean(true);
  if (!v.data.empty()) {
    e.key("data");
    e.raw(v.data);
  }
  e.endObject();
}

Result<signedInput> parseCapture(InputText& input) {
  signedInput c;
  bool sawHeaders = false;
  // Where the body's escaped text lies; it is unescaped there once the parser is done with it.
  // Taking the body out as a string of its own instead (fresh memory for the parser's copy and
  // for ours) cost `larkspan verify` of a 1 MB capture over a third more processor time
  // (44.8 against 32.5 ms).
  std::string_view escapedBody;
  Err err =
      jsonread::document(input.data(), input.size(), input.capacity(), [&](JsonValue& root) -> Err {
        return jsonread::members(root, [&](std::string_view key, JsonValue& v) -> Err {
          if (key == "body") {
            if (!jsonread::isString(v)) return newError("want a string");
            return jsonread::escapedString(v, escapedBody);
          }
          if (key != "headers") return nullptr;
          if (jsonread::isNull(v)) {
            sawHeaders = false;
            c.headers.clear();
            return nullptr;
          }
          sawHeaders = true;
          c.headers.clear();
          return jsonread::members(v, [&](std::string_view name, JsonValue& value) -> Err {
            c.headers[canonicalHeaderName(name)] = {headerValue(value)};
            return nullptr;
          });
        });
      });
  if (err) {
    return fail(
        errorf("parse captured delivery: %w (expected {\"headers\": {...}, \"body\": \"...\"}; use "
               "--raw for a bare body)",
               {err}));
  }
  if (!sawHeaders) return fail(newError("captured delivery has no headers object"));
  if (escapedBody.data() == nullptr) {
    // No body member: an empty body.
    c.body = {input.data(), 0};
    c.capacity = input.capacity();
    return c;
  }
  // The input keeps the parser's room, so the document was read where it lies and the body
  // lies inside it; were it ever read from a copy, saying so beats proving an empty body.
  const auto begin = reinterpret_cast<std::uintptr_t>(input.data());
  const auto where = reinterpret_cast<std::uintptr_t>(escapedBody.data());
  if (where < begin || where - begin >= input.size()) {
    return fail(newError("parse captured delivery: the body was not read where it lies"));
  }
  const std::size_t at = where - begin;
  std::size_t size = escapedBody.size();
  if (Err e = jsonread::unescapeInPlace(input.data() + at, size)) {
    return fail(errorf("parse captured delivery: %w", {e}));
  }
  c.body = {input.data() + at, size};
  c.capacity = input.capacity() - at;
  return c;
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& ch : out) {
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    upper = ch == '-';
  }
  return out;
}

std::string headerValue(JsonValue& v) {
  std::string out;
  if (jsonread::isString(v)) {
    if (!jsonread::string(v, out)) return out;
    return {};
  }
  if (jsonread::isArray(v)) {
    bool first = true;
    Err e = jsonread::elements(v, [&](JsonValue& element) -> Err {
      if (!first) out += ", ";
      first = false;
      std::string text;
      Err got = jsonread::isString(element) ? jsonread::string(element, text)
                                            : jsonread::raw(element, text);
      out += text;
      return got;
    });
    (void)e;  // the document was checked whole before this runs
    return out;
  }
  (void)jsonread::raw(v, out);
  return out;
}

Result<signedInput> signedInputOf(InputText& input, bool raw,
                                  const std::vector<std::string>& headerFlags) {
  if (!raw) return parseCapture(input);
  signedInput out;
  for (const auto& h : headerFlags) {
    const std::string_view whole = h;
    const std::size_t colon = whole.find(':');
    const std::string_view name =
        colon == std::string::npos ? std::string_view() : trimSpaceView(whole.substr(0, colon));
    if (name.empty()) return fail(usagef("--header must be \"Name: value\", got %q", {h}));
    out.headers[canonicalHeaderName(name)].emplace_back(trimSpaceView(whole.substr(colon + 1)));
  }
  out.body = input.view();
  out.capacity = input.capacity();
  return out;
}

InputText::InputText(InputText&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      blockSize_(other.blockSize_),
      size_(other.size_),
      capacity_(other.capacity_) {
  data_ = static_cast<char*>(block_);
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

InputText::~InputText() {
  if (block_) ::munmap(block_, blockSize_);
}

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

std::size_t roundUp(std::size_t n, std::size_t unit) {
  return (n + unit - 1) / unit * unit;
}

// Room for an input: address space for the whole bound and the parser's padding, each page
// taken only when the input reaches it, so that memory follows what was read and never passes
// the bound (a buffer that doubles as it grows peaked at three times the bound: the old and the
// new while one is copied into the other).
//
// The room starts on a 2 MiB boundary, and where the input is known to be a quarter megabyte or
// more (a file), its part is offered for huge pages: on a virtual machine the first write to
// each small page is an exit to the host, and without the advice `larkspan verify` of a 1 MB
// capture took a sixth more processor time (37.7 against 32.5 ms, medians taken in turn on a
// busy 2-core machine, openssl dgst 29.1 beside them). Where huge pages are off, the advice is
// ignored. A smaller input stays on small pages, which cost it less than zeroing a huge one.
void* room(std::size_t& size, std::size_t expected) {
  constexpr std::size_t kHugeFrom = std::size_t{256} << 10;
  size = roundUp(kMaxVerifyInput + jsonread::kParsePadding, kHuge);
  void* p =
      ::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  char* wide = static_cast<char*>(p);
  const auto at = reinterpret_cast<std::uintptr_t>(wide);
  char* block = wide + (roundUp(at, kHuge) - at);
  if (block > wide) ::munmap(wide, static_cast<std::size_t>(block - wide));
  if (char* tail = block + size; tail < wide + size + kHuge) {
    ::munmap(tail, static_cast<std::size_t>(wide + size + kHuge - tail));
  }
  if (expected >= kHugeFrom) {
    (void)::madvise(block, roundUp(expected + jsonread::kParsePadding, kHuge), MADV_HUGEPAGE);
  }
  return block;
}

}  // namespace

Result<InputText> InputText::read(const Context& ctx, command::Input& in, std::size_t expected) {
  InputText text;
  text.block_ = room(text.blockSize_, expected);
  if (!text.block_) return fail(newError(std::strerror(errno)));
  text.data_ = static_cast<char*>(text.block_);
  text.capacity_ = text.blockSize_;
  InputReader reader(ctx, in);
  std::size_t& got = text.size_;
  while (got < kMaxVerifyInput) {
    auto n = reader.read(text.data_ + got, kMaxVerifyInput - got);
    if (!n) return fail(n.error());
    if (*n == 0) return text;
    got += *n;
  }
  // At the bound: one byte more, read aside, tells a long input from one that ends there.
  char probe;
  auto more = reader.read(&probe, 1);
  if (!more) return fail(more.error());
  if (*more > 0) return fail(tooLarge());
  return text;
}

Result<InputText> readInput(const Context& ctx, command::Input& in, std::string_view path) {
  if (path.empty() || path == "-") {
    auto got = InputText::read(ctx, in, 0);
    if (!got) return fail(errorf("read stdin: %w", {got.error()}));
    return got;
  }
  const std::string p(path);
  auto opened = RegularFile::open(p);
  if (!opened) return fail(errorf("open %s: %w", {p, opened.error()}));
  if (opened->size() > kMaxVerifyInput) return fail(errorf("read %s: %w", {p, tooLarge()}));
  // Read to its end, whatever its size was at the open: a file may change meanwhile.
  command::FdInput file(opened->fd());
  auto got = InputText::read(ctx, file, opened->size());
  if (!got) return fail(errorf("read %s: %w", {p, got.error()}));
  return got;
}

namespace {

std::unique_ptr<Command> verifyCommand(app& a) {
  struct Flags {
    std::string secret, secretFile, file;
    bool raw = false;
    std::vector<std::string> headers;
    Duration tolerance = std::chrono::minutes(5);
  };
  auto f = std::make_shared<Flags>();
  auto c = std::make_unique<Command>();
  c->use = "verify --secret <" + std::string(kSecretPrefix) + "...> [--file <path>]";
  c->shortText = "Verify a captured webhook delivery offline";
  c->longText =
      "Check the LarkSpan-Signature header of a webhook delivery against your endpoint's\n"
      "signing secret and print the event it carries. Nothing is sent anywhere.\n"
      "\n"
      "The input (a file, or standard input) is by default a captured delivery: JSON with\n"
      "\"headers\" and \"body\", as capture receivers store it, usually with lower-case header\n"
      "names. With --raw the input is the request body itself, byte for byte, and the headers\n"
      "come from --header.\n"
      "\n"
      "The signature is HMAC-SHA256 with the secret over the header's t, \".\" and the exact\n"
      "body. During a secret rotation a delivery carries two signatures and either secret\n"
      "verifies. A t further than --tolerance from now, either way, is rejected; raise it (such\n"
      "as 87600h) to check an old fixture. A signature failure exits 9; a body that verifies\n"
      "but is not an event exits 1.\n"
      "\n"
      "The signing secret comes from LARKSPAN_WEBHOOK_SECRET, from --secret-file (a file that\n"
      "holds the secret and at most a final newline; make it 0600) or from --secret, the least\n"
      "safe way: a command line is shown to every user of this machine (ps). A flag wins over\n"
      "the variable; the two flags do not mix.";
  c->example =
      "  # Verify a delivery saved by a capture receiver\n"
      "  larkspan verify --secret \"$SIGNING_SECRET\" --file delivery.json\n"
      "\n"
      "  # A raw body with its header, and an old fixture\n"
      "  larkspan verify --secret \"$SIGNING_SECRET\" --raw --file body.json \\\n"
      "    --header 'LarkSpan-Signature: t=1756900000,v1=...' --tolerance 87600h";
  c->args = noArgs;
  auto& fl = c->flags();
  fl.addString(&f->secret, "secret", 0, "",
               "the endpoint's " + std::string(kSecretPrefix) +
                   " signing secret; other users see it in ps: prefer " +
                   std::string(kWebhookSecretVariable) + " or --secret-file");
  fl.addString(&f->secretFile, "secret-file", 0, "",
               "read the signing secret from this file (0600)");
  fl.addString(&f->file, "file", 0, "", "read the input from this file instead of stdin");
  fl.addBool(&f->raw, "raw", 0, false, "the input is the raw body; pass headers with --header");
  fl.addStringArray(&f->headers, "header", 0, {},
                    "a header as \"Name: value\", repeatable; only with --raw");
  fl.addDuration(&f->tolerance, "tolerance", 0, std::chrono::minutes(5),
                 "maximum age of the delivery timestamp");
  c->run = a.run([&a, f](Command& cmd, const Args&) -> Err {
    auto secrets = signingSecrets(
        f->secret.empty() ? std::vector<std::string>{} : std::vector{f->secret},
        f->secretFile.empty() ? std::vector<std::string>{} : std::vector{f->secretFile},
        a.env(kWebhookSecretVariable));
    if (!secrets) return secrets.error();
    if (!f->headers.empty() && !f->raw) return usagef("--header is only used with --raw", {});
    auto input = readInput(cmd.context(), cmd.in(), f->file);
    if (!input) return input.error();

    auto signedIn = signedInputOf(*input, f->raw, f->headers);
    if (!signedIn) return signedIn.error();
    if (f->tolerance < Duration::zero()) return usagef("--tolerance must not be negative", {});

    auto got = VerifyWebhookAt(signedIn->body, signedIn->capacity, &signedIn->headers,
                               secrets->front(), {WithTolerance(f->tolerance), WithNow(a.now)});
    if (!got) return got.error();
    const Event& ev = got->Event;
    recordView v;
    v.fields = {{"id", ev.ID},
                {"type", ev.Type},
                {"created", fmtTime(ev.CreatedTime())},
                {"verified", "true"}};
    v.quiet = ev.ID;
    v.value = [&ev, data = got->Data](Encoder& e) { encode(e, verifiedEvent{ev, data}); };
    return a.emitRecord(v);
  });
  return c;
}

}  // namespace

void registerVerifyCommands(commandRegistry& r) {
  r.add(verifyCommand,
        {{overviewSentence::also, 20, "verifies a captured delivery offline (verify)"}});
}

}  // namespace larkspan::cli
