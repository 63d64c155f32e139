// A program run as a real second process by a test: arguments, environment
// and working directory chosen by the test; standard input a pipe or
// /dev/null; standard output captured through a pipe or kept in a file;
// every read and wait bounded by a deadline; killed and reaped when the
// object goes, so no test leaves a process behind.
//
// Thread: the test's thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorin::testing {

struct ChildOptions {
  // A path, or a bare name looked up in PATH.
  std::string Program;
  std::vector<std::string> Args;  // after argv[0]
  // argv[0]; empty: Program.
  std::string Argv0;
  // "NAME=value" entries that replace the inherited ones of the same names.
  std::vector<std::string> Env;
  // Names removed from the inherited environment.
  std::vector<std::string> Unset;
  // Empty: the test's own.
  std::string WorkDir;
  // A pipe that CloseStdin ends; otherwise /dev/null.
  bool PipeStdin = false;
  // Standard output into a pipe that ReadLine reads; otherwise into
  // StdoutFile, or /dev/null when that is empty.
  bool CaptureStdout = false;
  std::string StdoutFile;
  // Standard error into this file (created or emptied); empty: inherited,
  // so it shows in the test's log.
  std::string StderrFile;
  bool AppendStderr = false;
};

// Options for a program with arguments whose standard input is a pipe and
// whose standard output is captured.
ChildOptions PipedChild(const std::string& program, const std::vector<std::string>& args);

class ChildProcess {
 public:
  explicit ChildProcess(ChildOptions options);
  // The common case: program with arguments, stdin a pipe, stdout captured.
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Why the program could not be started.
  std::string SpawnError() const;
  pid_t Pid() const { return pid_; }

  // The next line of output without its line end; empty at the deadline or
  // at the end of output.
  std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void CloseStdin();
  void Kill(int sig);
  // Whether the process has set a handler for the signal (from /proc), so a
  // test can wait for that before it sends one.
  bool CatchesSignal(int sig) const;
  // The raw wait status, -1 when it did not end within the timeout.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The exit code, -1 when it did not exit normally in time.
  int ExitCode(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The exit code once the process ended within the timeout; -1 for a death
  // by signal; nothing when it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  pid_t pid_ = -1;
  int spawnError_ = 0;
  int stdin_ = -1;
  int stdout_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string buffer_;
};

// Starts a server that listens on a free port of 127.0.0.1: options(port)
// writes its configuration for that port and gives its command. A server
// that exits at once (most likely the port was taken meanwhile) is tried
// again on another port, up to five times. Null when it did not come up.
std::unique_ptr<ChildProcess> StartListeningServer(
    const std::function<ChildOptions(int port)>& options, int& port);

}  // namespace quorin::testing
