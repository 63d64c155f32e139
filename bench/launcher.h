// Starting other programs from the benchmarks (peers, tools, the built
// programs), which cannot use the test kit: arguments, environment, working
// directory and standard streams chosen by the benchmark, never a shell;
// a started program is stopped and reaped when its object goes. Also the
// small helpers every benchmark shares: waiting, reading a file, medians.
//
// Thread: the benchmark's thread that made the object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::bench {

struct LaunchOptions {
  // argv, program first: a path, or a bare name looked up in PATH.
  std::vector<std::string> Args;
  // "NAME=value" entries that replace the inherited ones of the same names;
  // with ReplaceEnv the whole environment.
  std::vector<std::string> Env;
  bool ReplaceEnv = false;
  // Empty: the benchmark's own.
  std::string WorkDir;
  // Standard output: the descriptor when StdoutFd >= 0, else the file
  // (created or emptied), else /dev/null.
  int StdoutFd = -1;
  std::string StdoutFile;
  // Standard error: this file, appended to; empty: the benchmark's own.
  // Standard input is always /dev/null.
  std::string StderrFile;
};

// Starts the program without waiting for it: its process id, or -1 when it
// could not be started. The caller reaps it (Wait or Stop).
pid_t Start(const LaunchOptions& options);
// Waits for the end of a started program; the raw wait status, -1 when
// there is no such child.
int Wait(pid_t pid);
// SIGTERM, and SIGKILL when it has not ended within grace; the raw wait
// status.
int Stop(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(30));

// A started program that is stopped and reaped when the object goes.
class Launched {
 public:
  explicit Launched(const LaunchOptions& options);
  ~Launched();
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Waits for the end; the raw wait status, -1 when it never started.
  int Wait();
  // SIGTERM, and SIGKILL when it has not ended within grace; reaped.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(30));
  // Sends the signal without waiting.
  void Signal(int signo);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs the program to its end: the raw wait status, -1 when it could not
// be started.
int RunToEnd(const LaunchOptions& options);

// True when the wait status is a normal exit with code 0.
bool ExitedWell(int status);

// Asks done every step until it holds or the timeout has passed; its last
// answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout,
             std::chrono::milliseconds step = std::chrono::milliseconds(2));
// The whole file; empty when it cannot be read.
std::string ReadAll(const std::string& path);

// rsyslogd in the foreground on a private configuration in dir (emptied
// first; its work directory dir + "work"), writing the raw text of every
// message it gets as a line of RsyslogOutput(dir). inputs are the
// configuration's module and input lines; each input takes the ruleset
// "bench". The options to start it; its stderr goes to dir + "stderr.txt".
LaunchOptions RsyslogPeer(const std::string& dir, const std::string& inputs);
std::string RsyslogOutput(const std::string& dir);

// Reads a file that another program writes as it grows: each call hands
// every line completed since the last one to onLine, without its "\n".
class GrowingFileLines {
 public:
  explicit GrowingFileLines(std::string path) : path_(std::move(path)) {}
  void Poll(const std::function<void(std::string_view line)>& onLine);

 private:
  std::string path_;
  std::ifstream in_;
  std::string pending_;
  std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 20);
};

// The median of the rounds' figures (the upper one of an even count); 0 of
// none.
double Median(std::vector<double> figures);

// The built writer of the benchmark's build (bench/../writer/quorin), from
// the benchmark's argv[0].
std::string BuiltWriter(const char* argv0);
// The options to start the writer in a channel directory dir that holds a
// link to it, "quorin": offscreen, every message box answered, its window
// registry in dir + ".run", its standard error appended to dir +
// "stderr.txt".
LaunchOptions WriterOptions(const std::string& dir);
// Makes dir a channel of the writer at program: the link, a first start
// that writes the settings (with the store dir holds, or a new one), then
// the ports replaced by portsXml (the children of the Serial element, in
// format 2). False with why.
bool PrepareWriterChannel(const std::string& dir, const std::string& program,
                          const std::string& portsXml, std::string& why);

}  // namespace quorin::bench
