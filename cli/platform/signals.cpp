#include "platform/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace larkspan::cli {

namespace {
sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

SignalWatcher::SignalWatcher(Context ctx) : ctx_(std::move(ctx)) {
  sigset_t set = watchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (signalFd_ >= 0 && stopFd_ >= 0) running_ = pthread_create(&thread_, nullptr, run, this) == 0;
  // With nobody to receive them, blocked signals would make Ctrl-C do nothing at all; their
  // default action (ending the process) is the better failure.
  if (!running_) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// pthread's own thread rather than std::thread: std::thread's start state is freed by the new
// thread, and that first free sets up a malloc arena of its own (a 128 MiB reservation, trimmed)
// for a thread that otherwise never allocates, at the end of every run.
void* SignalWatcher::run(void* self) {
  static_cast<SignalWatcher*>(self)->watch();
  return nullptr;
}

SignalWatcher::~SignalWatcher() {
  if (running_) {
    std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    pthread_join(thread_, nullptr);
  }
  if (signalFd_ >= 0) {
    // A signal that came as the run ended ended the run (interruptPending) but may not have
    // been taken by the watcher: take it now, or unblocking it below would kill the process
    // after the run made its report, with the signal's status instead of the run's code.
    signalfd_siginfo info;
    while (::read(signalFd_, &info, sizeof info) > 0) {
    }
    ::close(signalFd_);
  }
  if (stopFd_ >= 0) ::close(stopFd_);
  sigset_t set = watchedSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void SignalWatcher::watch() {
  bool cancelled = false;
  for (;;) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    // Cancel before the signal is taken: until then it shows as pending (interruptPending), so
    // the run never sees a moment where the signal has come and neither is true.
    const bool first = !cancelled;
    if (first) {
      cancelled = true;
      ctx_.cancel();
    }
    signalfd_siginfo info;
    if (::read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    if (first) continue;
    // The run did not stop on the first signal: take the signal's default action now.
    int sig = static_cast<int>(info.ssi_signo);
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
  }
}

bool interruptPending() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

struct CancelFd::descriptor {
  int fd = -1;
  descriptor() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
};

CancelFd::CancelFd(const Context& ctx) : fd_(std::make_shared<descriptor>()) {
  if (fd_->fd < 0) return;
  // An eventfd once written stays readable: every later wait on it sees the cancellation too.
  registration_ = ctx.onCancel([held = fd_] {
    std::uint64_t one = 1;
    (void)!::write(held->fd, &one, sizeof one);
  });
}

CancelFd::~CancelFd() = default;

int CancelFd::fd() const {
  return fd_->fd;
}

}  // namespace larkspan::cli
