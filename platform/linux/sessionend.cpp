/*
 * Turns SIGTERM, SIGHUP and SIGINT into handler calls on the thread that owns the QSocketNotifier.
 * The signal handler only writes the signal number as one byte into a nonblocking pipe. The
 * notifier's callback reads those bytes in the event loop and passes each one to handler_.
 */
#include "platform/sessionend.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include "common/fileio.h"

namespace quorin {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
// Atomic because the signal handler reads it asynchronously; -1 drops signals.
std::atomic<int> g_writeFd{-1};

// Uses only write and errno, both usable in a signal handler. The pipe is nonblocking, so when it
// is full the byte is lost instead of blocking.
extern "C" void OnSessionSignal(int signo) {
  const int saved = errno;
  const int fd = g_writeFd.load();
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

TSessionEndSignals::TSessionEndSignals() = default;

// Default handling returns and the write end is cleared before the pipe closes, so a late signal
// never writes into a closed descriptor.
TSessionEndSignals::~TSessionEndSignals() {
  if (installed_) {
    for (const int s : kSignals) ::signal(s, SIG_DFL);
    g_writeFd.store(-1);
  }
  notifier_.reset();
  for (int& fd : pipe_)
    if (fd >= 0) ::close(fd);
}

bool TSessionEndSignals::Install(Handler onSignal, std::string& errorText) {
  if (installed_) {
    handler_ = std::move(onSignal);
    return true;
  }
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    errorText = "Unable to create the signal pipe: " + SystemErrorText(errno);
    return false;
  }
  handler_ = std::move(onSignal);
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    unsigned char b = 0;
    // Drains every pending byte, since several signals can arrive before one notification; the
    // nonblocking read ends the loop.
    while (::read(pipe_[0], &b, 1) == 1)
      if (handler_) handler_(b);
  });
  g_writeFd.store(pipe_[1]);
  struct sigaction sa = {};
  sa.sa_handler = OnSessionSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int s : kSignals) {
    if (::sigaction(s, &sa, nullptr) != 0) {
      errorText = "Unable to handle signal " + std::to_string(s) + ": " + SystemErrorText(errno);
      return false;
    }
  }
  installed_ = true;
  return true;
}

}  // namespace quorin
