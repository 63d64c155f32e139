/*
 * Runs a program as a child process for tests through posix_spawnp. Pipes for standard input and
 * output are made close-on-exec and wired to the child's standard descriptors by spawn file
 * actions, and the parent keeps only its own ends. ReadLine buffers captured output and hands it
 * out a whole line at a time. Wait polls waitpid without blocking until a deadline and remembers
 * the status once reaped, so later calls never reuse a reaped pid. StartListeningServer moves to a
 * fresh port when the server exits before it accepts connections.
 */
#include "common/testsupport/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/spawnargs.h"
#include "common/testsupport/loopback.h"
#include "common/testsupport/test_support.h"

namespace quorin::testing {

ChildOptions PipedChild(const std::string& program, const std::vector<std::string>& args) {
  ChildOptions o;
  o.Program = program;
  o.Args = args;
  o.PipeStdin = true;
  o.CaptureStdout = true;
  return o;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : ChildProcess(PipedChild(program, args)) {}

// On a pipe failure the constructor returns with pid_ still -1 and the errno kept, so Started is
// false.
ChildProcess::ChildProcess(ChildOptions o) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action gives the child a copy on its
  // standard descriptor, and that copy has close-on-exec cleared.
  if ((o.PipeStdin && ::pipe2(in, O_CLOEXEC) != 0) ||
      (o.CaptureStdout && ::pipe2(out, O_CLOEXEC) != 0)) {
    spawnError_ = errno;
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (o.PipeStdin)
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  SpawnStream(&actions, STDOUT_FILENO, o.CaptureStdout ? out[1] : -1, o.StdoutFile, O_TRUNC);
  if (!o.StderrFile.empty())
    SpawnStream(&actions, STDERR_FILENO, -1, o.StderrFile, o.AppendStderr ? O_APPEND : O_TRUNC);
  if (!o.WorkDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, o.WorkDir.c_str());
  // argv[0] is Argv0 when given, otherwise Program exactly as passed.
  std::vector<std::string> args{o.Argv0.empty() ? o.Program : o.Argv0};
  args.insert(args.end(), o.Args.begin(), o.Args.end());
  std::vector<std::string> env = SpawnEnvironment(o.Env, o.Unset);
  std::vector<char*> argv = SpawnPointers(args), envp = SpawnPointers(env);
  // posix_spawnp returns its error number instead of setting errno. Started reads pid_, so a
  // failure sets pid_ back to -1.
  spawnError_ = posix_spawnp(&pid_, o.Program.c_str(), &actions, nullptr, argv.data(), envp.data());
  if (spawnError_ != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends at once. While it held the write end of the output pipe,
  // ReadLine would never see end of file, and the child would never see end of input after
  // CloseStdin.
  if (o.PipeStdin) {
    ::close(in[0]);
    stdin_ = in[1];
  }
  if (o.CaptureStdout) {
    ::close(out[1]);
    stdout_ = out[0];
  }
}

// Closing stdin first lets a child that reads it finish. A child not yet reaped is then killed and
// waited for, so it does not stay behind as a zombie.
ChildProcess::~ChildProcess() {
  CloseStdin();
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(30));
  }
  if (stdout_ >= 0) ::close(stdout_);
}

std::string ChildProcess::SpawnError() const {
  return std::strerror(spawnError_);
}

// Lines split at '\n' only, so a '\r' before it stays in the line. Bytes after the newline stay in
// buffer_ for the next call.
std::string ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (stdout_ < 0 || left.count() <= 0) return {};
    pollfd p{stdout_, POLLIN, 0};
    // A timeout or a failed poll goes round again, and the deadline check above then ends the
    // wait.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
    // At end of output or on a read error an empty string is returned, and any text without a
    // final newline stays in buffer_.
    if (n <= 0) return {};
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void ChildProcess::CloseStdin() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

void ChildProcess::Kill(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

bool ChildProcess::CatchesSignal(int sig) const {
  // Signal numbers 1 to 64 match the bits of the 64-bit mask: SIGTERM, 15, is bit 14.
  if (pid_ <= 0 || reaped_ || sig < 1 || sig > 64) return false;
  // The mask of caught signals: hexadecimal, bit sig - 1 for signal sig.
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  // "SigCgt:" is seven characters, so the parse starts at the hex digits. A missing file or line
  // gives false.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0)
      return ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) != 0;
  return false;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // Once reaped, the stored status is returned again without another waitpid.
  if (pid_ <= 0) return -1;
  if (reaped_) return status_;
  bool lost = false;
  WaitUntil(
      [&] {
        const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) reaped_ = true;
        // A waitpid error other than EINTR, such as no such child, ends the wait early with -1.
        lost = r < 0 && errno != EINTR;
        return reaped_ || lost;
      },
      timeout, std::chrono::milliseconds(2));
  return reaped_ ? status_ : -1;
}

// -1 also covers a death by signal, which cannot be told apart here from a timeout.
int ChildProcess::ExitCode(std::chrono::milliseconds timeout) {
  const int status = Wait(timeout);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Unlike ExitCode, a process still running gives nothing, which callers can tell apart from a
// death by signal, which gives -1.
std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  const int status = Wait(timeout);
  if (status < 0) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each attempt takes a fresh free port and waits until the server either accepts connections or
// exits. A spawn failure, or a server that stays up without accepting, returns null at once. Only
// an early exit moves on to another port, and after five such exits the result is null.
std::unique_ptr<ChildProcess> StartListeningServer(
    const std::function<ChildOptions(int port)>& options, int& port) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = FreeLocalPort();
    auto server = std::make_unique<ChildProcess>(options(port));
    if (!server->Started()) return nullptr;
    bool exited = false;
    const bool up = WaitUntil([&] {
      exited = server->WaitExit(std::chrono::milliseconds(0)).has_value();
      return exited || AcceptsConnections(port);
    });
    if (up && !exited) return server;
    if (!exited) return nullptr;
  }
  return nullptr;
}

}  // namespace quorin::testing
