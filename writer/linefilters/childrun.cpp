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
#include <utility>

extern char** environ;

namespace quorin {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The address space the process holds now, from /proc (0 when unknown).
std::size_t AddressSpaceInUse() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long pages = 0;
  const int read = std::fscanf(f, "%lu", &pages);
  std::fclose(f);
  return read == 1 ? pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// The child's side between fork and exec: only async-signal-safe calls, on
// what the parent prepared before the fork.
[[noreturn]] void ExecChild(char* const* argv, char* const* envp, int out, int in, int maxFd,
                            pid_t parent, rlim_t seconds) {
  // Nothing of the parent's signal handling applies here, and the child
  // ends with the parent.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
    ::sigaction(sig, &dfl, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(125);
  // Onto the standard streams (a descriptor already there keeps its
  // close-on-exec flag through dup2, so it is cleared).
  for (const auto& [from, to] : {std::pair{out, STDOUT_FILENO}, std::pair{in, STDIN_FILENO}}) {
    if (from == to ? ::fcntl(to, F_SETFD, 0) < 0 : ::dup2(from, to) < 0) ::_exit(126);
  }
  // Files, sockets and devices of this process that were opened without
  // close-on-exec stay with it, not held open (or locked) by the child.
  if (::close_range(3, ~0U, 0) != 0)
    for (int fd = 3; fd < maxFd; ++fd) ::close(fd);
  const rlimit noCore{0, 0};  // a fault leaves no core file behind
  ::setrlimit(RLIMIT_CORE, &noCore);
  const rlimit cpu{seconds, seconds};
  ::setrlimit(RLIMIT_CPU, &cpu);
  ::alarm(static_cast<unsigned>(seconds + 1));  // also when it waits for nothing
  ::execve(argv[0], argv, envp);
  ::_exit(127);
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

void LimitOwnMemory(std::size_t bytes) {
  const std::size_t inUse = AddressSpaceInUse();
  if (inUse == 0) return;
  const rlimit memory{inUse + bytes, inUse + bytes};
  ::setrlimit(RLIMIT_AS, &memory);
}

bool RunProgramInChild(const std::vector<std::string>& argv, const TChildLimits& limits,
                       std::string& output, std::string& errorText, int input) {
  output.clear();
  if (argv.empty() || ::access(argv[0].c_str(), X_OK) != 0) {
    errorText = "its program " + (argv.empty() ? std::string() : argv[0]) + " cannot be started";
    return false;
  }
  // Everything the child needs is made before the fork.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto seconds = static_cast<rlim_t>(
      std::chrono::duration_cast<std::chrono::seconds>(limits.Time).count() + 1);
  const int devNull = input >= 0 ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int pipeFds[2];
  if ((input < 0 && devNull < 0) || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    errorText = std::string("no pipe for the reader: ") + std::strerror(errno);
    if (devNull >= 0) ::close(devNull);
    return false;
  }
  rlimit files{};
  const int maxFd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                        ? static_cast<int>(files.rlim_cur)
                        : 65536;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0)
    ExecChild(args.data(), environ, pipeFds[1], input >= 0 ? input : devNull, maxFd, parent,
              seconds);
  if (devNull >= 0) ::close(devNull);
  if (pid < 0) {
    errorText = std::string("no child process for the reader: ") + std::strerror(errno);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return false;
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
