// Chromium's DevTools protocol over --remote-debugging-pipe: JSON messages separated by NUL
// bytes, read by the browser from its file descriptor 3 and written to its descriptor 4.
#include "support/browser.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/process.hpp"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the browser
// inherits the environment of the test.
extern char** environ;

namespace testsupport {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

}  // namespace

// The first path that may be executed wins. An empty result is not an error here; the Browser
// constructor turns it into one.
std::string chromiumPath() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

// The process, its two pipes and the protocol state. Only one command is in flight at a time:
// call() writes it and then reads until its answer comes. Impl has no destructor of its own, so
// ~Browser closes the pipes and reaps the process before deleting it.
struct Browser::Impl {
  pid_t pid = -1;
  int toBrowser = -1;    // the browser's descriptor 3
  int fromBrowser = -1;  // the browser's descriptor 4
  // It has to outlast the process that writes into it, which is why Impl is deleted only after the
  // browser has been waited for.
  TempDir profile;
  // Bytes read but not yet handed out: part of a message, or several at once.
  std::string buffer;
  int nextID = 0;
  // Empty until open() has attached to a tab. text() and pressButton() send it with their
  // commands, so open() must come first.
  std::string session;  // the attached tab

  void send(const json& message) {
    std::string text = message.dump();
    // The NUL ends the message. It cannot occur inside the text, because dump() escapes control
    // characters.
    text.push_back('\0');
    std::size_t sent = 0;
    // A pipe may take only part of a long message, so the rest is written from where the last
    // write stopped.
    while (sent < text.size()) {
      ssize_t n = ::write(toBrowser, text.data() + sent, text.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("browser: the DevTools pipe closed");
      sent += static_cast<std::size_t>(n);
    }
  }

  // The next message, or nullopt when the deadline passes.
  std::optional<json> receive(Clock::time_point deadline) {
    for (;;) {
      // Buffered messages go out before the clock or the pipe is looked at, since one read can
      // bring several. With {"id":1}, a NUL and {"id in the buffer, end is 8: eight bytes are
      // parsed, nine are erased, and {"id waits for the rest.
      if (auto end = buffer.find('\0'); end != std::string::npos) {
        json message = json::parse(buffer.substr(0, end));
        buffer.erase(0, end + 1);
        return message;
      }
      // The cast rounds down, so less than a millisecond left counts as none and ends the wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fromBrowser, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      // After a poll timeout the loop goes round once more, and the deadline check above returns
      // nullopt.
      if (r <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(fromBrowser, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // A read of zero bytes is end of file: the browser has closed its end and no answer can
      // follow.
      if (n <= 0) throw std::runtime_error("browser: the DevTools pipe closed");
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // One command and its result; events that arrive meanwhile are dropped.
  json call(const std::string& method, json params, bool inSession,
            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    json message = {{"id", ++nextID}, {"method", method}, {"params", std::move(params)}};
    // The session id sends the command to the attached tab. Browser-wide commands, such as
    // Target.createTarget, go without it.
    if (inSession) message["sessionId"] = session;
    send(message);
    // One deadline for the whole wait, so a stream of events cannot keep extending it.
    auto deadline = Clock::now() + timeout;
    while (auto reply = receive(deadline)) {
      // This also skips a late answer to an earlier command: if number 7 timed out, its reply is
      // passed over while number 8 is awaited.
      if (!reply->contains("id") || (*reply)["id"] != nextID) continue;
      if (reply->contains("error")) {
        throw std::runtime_error("browser: " + method + ": " + (*reply)["error"].dump());
      }
      return (*reply)["result"];
    }
    throw std::runtime_error("browser: no answer to " + method);
  }

  json evaluate(const std::string& expression) {
    // returnByValue asks for the value itself as JSON instead of a handle to an object in the
    // page.
    json r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, true);
    // call() has already taken off the outer result; this inner one describes the JavaScript
    // value. It has no "value" member for undefined, which then becomes null.
    return r["result"].value("value", json());
  }

  // Waits until the tab's document is whole and `ready` (an expression) holds.
  void waitFor(const std::string& ready, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      try {
        // The !! makes a boolean of whatever `ready` yields, so the comparison with true also
        // works for objects and strings.
        if (evaluate("document.readyState === 'complete' && !!(" + ready + ")") == json(true)) {
          return;
        }
      } catch (const std::runtime_error&) {
        // The document is being replaced by the next one: ask again.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("browser: the page did not load (" + ready + ")");
  }
};

Browser::Browser() : impl_(new Impl) {
  std::string chromium = chromiumPath();
  if (chromium.empty()) throw std::runtime_error("browser: chromium is not installed");
  // down carries commands to the browser and up brings its answers; index 0 is the read end, index
  // 1 the write end. O_CLOEXEC keeps the browser from inheriting the ends that belong to this
  // process.
  int down[2], up[2];
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) {
    throw std::runtime_error("browser: pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devnull, 0);
  posix_spawn_file_actions_adddup2(&actions, devnull, 1);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  // Descriptors made by dup2 do not carry the close-on-exec flag, so 3 and 4 survive into Chromium
  // while the originals are closed.
  posix_spawn_file_actions_adddup2(&actions, down[0], 3);
  posix_spawn_file_actions_adddup2(&actions, up[1], 4);
  // The flags that keep Chromium off the network, which this machine's sandbox refuses, and
  // a profile of its own for every run.
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-dev-shm-usage",
                                   "--user-data-dir=" + impl_->profile.path(),
                                   "--remote-debugging-pipe",
                                   "about:blank"};
  // These point into the strings of args, which must not change until the spawn is done. The null
  // pointer marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&impl_->pid, chromium.c_str(), &actions, nullptr, argv.data(), environ);
  // The child has its own copies by now. While this process still held up[1], a read from up[0]
  // would never report end of file after the browser had gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(devnull);
  ::close(down[0]);
  ::close(up[1]);
  impl_->toBrowser = down[1];
  impl_->fromBrowser = up[0];
  if (rc != 0) {
    delete impl_;
    throw std::runtime_error("browser: could not start chromium");
  }
  // The browser answers once it is up.
  impl_->call("Browser.getVersion", json::object(), false, std::chrono::seconds(30));
}

// Asks the browser to close, then gives it five seconds to exit before killing it. Nothing may be
// thrown out of a destructor, so a failed request is swallowed.
Browser::~Browser() {
  try {
    impl_->call("Browser.close", json::object(), false, std::chrono::seconds(5));
  } catch (const std::exception&) {
    // Closed already, or stuck: the signal below ends it either way.
  }
  if (impl_->toBrowser >= 0) ::close(impl_->toBrowser);
  if (impl_->fromBrowser >= 0) ::close(impl_->fromBrowser);
  if (impl_->pid > 0) {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs. Any other result ends the loop,
    // normally because the child has been reaped.
    while (::waitpid(impl_->pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(impl_->pid, SIGKILL);
        ::waitpid(impl_->pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  delete impl_;
}

void Browser::open(const std::string& url, std::chrono::milliseconds timeout) {
  // The tab starts blank so that it can be attached to before it navigates; Page.navigate needs
  // the session id that attaching yields.
  json target = impl_->call("Target.createTarget", {{"url", "about:blank"}}, false);
  // With flatten, the tab's messages share the one pipe and carry a top-level sessionId, the form
  // that call() writes.
  json attached = impl_->call("Target.attachToTarget",
                              {{"targetId", target["targetId"]}, {"flatten", true}}, false);
  impl_->session = attached["sessionId"];
  impl_->call("Page.navigate", {{"url", url}}, true);
  // The blank page is itself complete, so without the test on its address the wait could end
  // before the navigation had taken effect.
  impl_->waitFor("location.href !== 'about:blank'", timeout);
}

std::string Browser::text() {
  json value = impl_->evaluate("document.body ? document.body.innerText : ''");
  return value.is_string() ? value.get<std::string>() : std::string();
}

void Browser::pressButton(std::chrono::milliseconds timeout) {
  // Scrolling comes first because the rectangle is relative to the viewport, as are the mouse
  // coordinates. A button at x 100, y 200, 80 wide and 40 high is pressed at 140, 220.
  json box = impl_->evaluate(
      "(() => { const b = document.querySelector('button');"
      " if (!b) return null; b.scrollIntoView(); const r = b.getBoundingClientRect();"
      " return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()");
  if (!box.is_object()) throw std::runtime_error("browser: the page has no button");
  // A mark on the current document: it is gone once the button's form has led to a new page.
  impl_->evaluate("window.__before_press = true");
  // A click takes both events at the same point; a press alone would not submit the form.
  for (const char* type : {"mousePressed", "mouseReleased"}) {
    impl_->call(
        "Input.dispatchMouseEvent",
        {{"type", type}, {"x", box["x"]}, {"y", box["y"]}, {"button", "left"}, {"clickCount", 1}},
        true);
  }
  // A button that leads to no new document leaves the mark in place, so the wait ends in an
  // exception.
  impl_->waitFor("window.__before_press === undefined", timeout);
}

}  // namespace testsupport
