/*
 * Builds the tests' private CUPS server and job listener. The constructor lays out a server tree
 * in a temporary directory, with its own socket backend script and a cups-files.conf that puts
 * every path inside it; Start writes cupsd.conf for a loopback port, spawns cupsd in the
 * foreground, points CUPS_SERVER at it and polls lpstat until it reports running. Admin helpers
 * run lpadmin and the enable/reject tools, which reach the private server through the inherited
 * environment, so Start must come before them. JobListener runs one thread that stores each
 * accepted connection's bytes as a job, and stops when a byte arrives on a pipe.
 */
#include "platform/cups/tests/private_cupsd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

// Spawned programs get the current environment, including the CUPS_SERVER set by Start, which is
// how lpstat and lpadmin find the private server.
extern char** environ;

namespace quorin::testing {
namespace {

// Runs program with args and waits at most a few seconds; output goes to log.
bool Run(const std::vector<std::string>& argv, const std::string& log, int& exitCode) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both stdout and stderr are appended to log, so earlier runs' output stays in it.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // A tool still running after 20 seconds is killed and reaped so no zombie is left, and the run
  // counts as failed; a signal-ended tool gets exit code -1.
  const bool ended =
      WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
  }
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

// With no arguments CUPS is probing backends, so the script prints one device line and exits. For
// a job it strips the scheme from DEVICE_URI, splits host and port at the last colon, and sends
// file $6 when given, else stdin, one way through socat.
constexpr const char* kSocketBackend = R"(#!/bin/sh
# Sends the job to the host and port of socket://HOST:PORT.
if [ $# -eq 0 ]; then echo 'network socket "Unknown" "Test socket"'; exit 0; fi
hp=${DEVICE_URI#socket://}
if [ -n "$6" ]; then exec socat -u "OPEN:$6" "TCP:${hp%:*}:${hp##*:}"; fi
exec socat -u STDIN "TCP:${hp%:*}:${hp##*:}"
)";

}  // namespace

// Binding port 0 lets the kernel choose; 0 is returned when bind or getsockname fails.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Paths are built as root + sub, so dir_.Path() is taken to end in a separator.
PrivateCupsd::PrivateCupsd() {
  const std::string root = dir_.Path();
  for (const char* sub : {"bin", "bin/backend", "spool", "cache", "state", "tmp", "log"})
    ::mkdir((root + sub).c_str(), 0755);
  // The server runs helpers (cups-exec, filters) from its ServerBin.
  for (const char* sub : {"daemon", "filter", "cgi-bin", "notifier"})
    ::symlink((std::string("/usr/lib/cups/") + sub).c_str(), (root + "bin/" + sub).c_str());
  WriteFile(root + "bin/backend/socket", kSocketBackend);
  ::chmod((root + "bin/backend/socket").c_str(), 0755);
  // The directory must not be writable by others for the server to trust it.
  ::chmod(root.c_str(), 0755);
  WriteFile(root + "cups-files.conf",
            "ServerRoot " + root + "\nServerBin " + root + "bin\nRequestRoot " + root +
                "spool\nCacheDir " + root + "cache\nStateDir " + root + "state\nTempDir " + root +
                "tmp\nErrorLog " + root + "log/error_log\nAccessLog " + root +
                "log/access_log\nPageLog " + root + "log/page_log\nFileDevice No\n");
}

// Restores CUPS_SERVER as it was before the first Start, or unsets it when it was not set.
PrivateCupsd::~PrivateCupsd() {
  Stop();
  if (!previousServer_.empty())
    ::setenv("CUPS_SERVER", previousServer_.c_str(), 1);
  else
    ::unsetenv("CUPS_SERVER");
}

std::string PrivateCupsd::Server() const {
  return "127.0.0.1:" + std::to_string(port_);
}

bool PrivateCupsd::Start(std::string& why) {
  // The port is chosen once and kept, so a restart after Stop listens where CUPS_SERVER already
  // points.
  if (port_ == 0) port_ = FreeLoopbackPort();
  const std::string root = dir_.Path();
  // Rewritten on every Start; the open policy allows every operation to anyone, so the admin tools
  // need no credentials.
  WriteFile(root + "cupsd.conf", "Listen 127.0.0.1:" + std::to_string(port_) +
                                     "\nLogLevel info\nBrowsing No\nDefaultPolicy open\n"
                                     "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                     "<Policy open>\n<Limit All>\nOrder allow,deny\nAllow all\n"
                                     "</Limit>\n</Policy>\n");
  const std::string conf = root + "cupsd.conf";
  const std::string files = root + "cups-files.conf";
  const std::string log = root + "log/cupsd.out";
  // -f keeps cupsd in the foreground, so pid_ is the server itself and Stop can signal and reap
  // it.
  const char* argv[] = {"cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "cupsd", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    why = "cupsd could not be started (is cups-daemon installed?)";
    return false;
  }
  pid_ = pid;
  // Saved only on the first Start, so a restart does not record the private address as the
  // previous one.
  if (const char* prev = std::getenv("CUPS_SERVER"); prev && previousServer_.empty())
    previousServer_ = prev;
  ::setenv("CUPS_SERVER", Server().c_str(), 1);
  int code = -1;
  // Every 50 ms for up to 20 seconds; the status file is emptied before each try because Run
  // appends to it.
  const bool up = WaitUntil(
      [&] {
        ::truncate((root + "log/status.out").c_str(), 0);
        return Run({"lpstat", "-r"}, root + "log/status.out", code) && code == 0 &&
               ReadFile(root + "log/status.out").find("is running") != std::string::npos;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
  if (!up) {
    why = "cupsd did not answer: " + ReadFile(log) + ReadFile(root + "log/error_log");
    Stop();
    return false;
  }
  return true;
}

// SIGTERM first, SIGKILL if the server outlives WaitUntil's default wait; pid_ of -1 makes a
// repeated Stop do nothing.
void PrivateCupsd::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  if (!WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

// All admin commands append to one log, so why can also hold output of earlier commands.
bool PrivateCupsd::Admin(const std::vector<std::string>& argv, std::string& why) {
  const std::string log = dir_.Path() + "log/admin.out";
  int code = -1;
  if (!Run(argv, log, code) || code != 0) {
    why = argv[0] + " failed: " + ReadFile(log);
    return false;
  }
  return true;
}

bool PrivateCupsd::AddRawQueue(const std::string& name, int port, std::string& why) {
  return Admin({"lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:" + std::to_string(port)},
               why);
}

bool PrivateCupsd::Pause(const std::string& name, std::string& why) {
  return Admin({"cupsdisable", name}, why);
}

bool PrivateCupsd::Resume(const std::string& name, std::string& why) {
  return Admin({"cupsenable", name}, why);
}

bool PrivateCupsd::Reject(const std::string& name, std::string& why) {
  return Admin({"cupsreject", name}, why);
}

struct JobListener::State {
  int listenFd = -1;
  int stopPipe[2] = {-1, -1};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> jobs;
};

// SO_REUSEADDR plus binding port 0 on loopback; getsockname reads back the port the kernel chose.
JobListener::JobListener() : state_(new State) {
  State& s = *state_;
  s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(s.listenFd, 16);
  ::pipe2(s.stopPipe, O_CLOEXEC);
  // The thread holds a reference to the heap State, which stays valid because the destructor joins
  // before deleting it.
  s.thread = std::thread([&s] {
    for (;;) {
      pollfd fds[2] = {{s.listenFd, POLLIN, 0}, {s.stopPipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // The stop pipe is checked first, so a stop wins over a waiting connection.
      if (fds[1].revents) return;
      const int conn = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string job;
      char buf[4096];
      // Reads until the peer closes or a read fails; connections are served one at a time, later
      // ones waiting in the backlog of 16.
      for (;;) {
        pollfd c[2] = {{conn, POLLIN, 0}, {s.stopPipe[0], POLLIN, 0}};
        if (::poll(c, 2, -1) < 0) continue;
        // A stop during a connection drops the partial job.
        if (c[1].revents) {
          ::close(conn);
          return;
        }
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        job.append(buf, static_cast<size_t>(n));
      }
      ::close(conn);
      // A job is stored only once its connection has ended, so Jobs never returns a partial one.
      std::lock_guard<std::mutex> lock(s.mutex);
      s.jobs.push_back(std::move(job));
    }
  });
}

// The byte wakes the thread's poll; joining before closing the descriptors keeps the thread from
// polling closed ones.
JobListener::~JobListener() {
  State& s = *state_;
  (void)!::write(s.stopPipe[1], "x", 1);
  s.thread.join();
  ::close(s.listenFd);
  ::close(s.stopPipe[0]);
  ::close(s.stopPipe[1]);
  delete state_;
}

// A copy taken under the lock, so callers may poll from any thread.
std::vector<std::string> JobListener::Jobs() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->jobs;
}

}  // namespace quorin::testing
