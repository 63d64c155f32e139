#include "writer/linefilters/childrun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace quorin {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The address space the process holds now, from /proc (0 when unknown).
std::size_t AddressSpaceInUse() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long pages = 0;
  const int read = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return read == 1 ? pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

[[noreturn]] void RunChild(const std::function<bool(int)>& work, const TChildLimits& limits, int fd,
                           pid_t parent) {
  // Nothing of the parent's signal handling applies here, and the child
  // ends with the parent.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
    ::signal(sig, SIG_DFL);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(125);
  const std::size_t inUse = AddressSpaceInUse();
  if (inUse > 0) {
    const rlimit memory{inUse + limits.Memory, inUse + limits.Memory};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  const rlimit noCore{0, 0};  // a fault leaves no core file behind
  ::setrlimit(RLIMIT_CORE, &noCore);
  const auto seconds = static_cast<rlim_t>(
      std::chrono::duration_cast<std::chrono::seconds>(limits.Time).count() + 1);
  const rlimit cpu{seconds, seconds};
  ::setrlimit(RLIMIT_CPU, &cpu);
  ::alarm(static_cast<unsigned>(seconds + 1));  // also when it waits for nothing
  bool ok = false;
  try {
    ok = work(fd);
  } catch (...) {
  }
  ::close(fd);
  ::_exit(ok ? 0 : 3);
}

std::string EndText(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::strsignal(sig);
    return "ended with signal " + std::to_string(sig) +
           (name ? std::string(" (") + name + ")" : "");
  }
  if (WIFEXITED(status)) return "ended with exit code " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

}  // namespace

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool RunInChild(const std::function<bool(int fd)>& work, const TChildLimits& limits,
                std::string& output, std::string& errorText) {
  output.clear();
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    errorText = std::string("no pipe for the reader: ") + std::strerror(errno);
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    errorText = std::string("no child process for the reader: ") + std::strerror(errno);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return false;
  }
  if (pid == 0) {
    ::close(pipeFds[0]);
    RunChild(work, limits, pipeFds[1], parent);
  }
  ::close(pipeFds[1]);
  const int fd = pipeFds[0];
  const auto deadline = SteadyClock::now() + limits.Time;
  auto remaining = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  };
  bool timedOut = false, tooMuch = false;
  char buffer[65536];
  for (;;) {
    const auto left = remaining();
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its end: done or gone
    if (output.size() + static_cast<std::size_t>(n) > limits.Output) {
      tooMuch = true;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The child ends right after closing its end; one that lingers past the
  // deadline is killed.
  int status = 0;
  for (;;) {
    if (timedOut || tooMuch) ::kill(pid, SIGKILL);
    const pid_t got = ::waitpid(pid, &status, (timedOut || tooMuch) ? 0 : WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) {
      errorText = std::string("the reader's child process was lost: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) {
      if (remaining().count() <= 0)
        timedOut = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (timedOut) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(limits.Time.count()) / 1000);
    errorText = std::string("took longer than ") + seconds + " s and was stopped";
    return false;
  }
  if (tooMuch) {
    errorText =
        "handed back more than " + std::to_string(limits.Output >> 20) + " MiB and was stopped";
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errorText = EndText(status);
    return false;
  }
  return true;
}

}  // namespace quorin
