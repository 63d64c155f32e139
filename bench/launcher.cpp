/*
 * Starts child programs with posix_spawnp, with their standard streams, working directory and
 * environment taken from LaunchOptions, and reaps them with waitpid. Launched wraps one child so
 * that it is stopped and reaped when the object goes. The other helpers are shared by the
 * benchmarks: polling with a deadline, reading whole files, following a growing file line by line,
 * and medians. Two helpers build programs to talk to: an rsyslogd configuration, and a writer
 * channel. The channel is made by one first start of the writer, then a rewrite of the Serial
 * element of the settings it wrote.
 */
#include "bench/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/spawnargs.h"

namespace quorin::bench {

// An empty Args returns -1 before anything is allocated.
pid_t Start(const LaunchOptions& o) {
  if (o.Args.empty()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Standard output is truncated when it goes to a file; standard error below is appended to.
  SpawnStream(&actions, STDOUT_FILENO, o.StdoutFd, o.StdoutFile, O_TRUNC);
  if (!o.StderrFile.empty()) SpawnStream(&actions, STDERR_FILENO, -1, o.StderrFile, O_APPEND);
  if (!o.WorkDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, o.WorkDir.c_str());
  // Local copies keep the strings alive until posix_spawnp, since argv and envp only point into
  // them.
  std::vector<std::string> args = o.Args;
  std::vector<std::string> env = o.ReplaceEnv ? o.Env : SpawnEnvironment(o.Env);
  std::vector<char*> argv = SpawnPointers(args), envp = SpawnPointers(env);
  pid_t pid = -1;
  // posix_spawnp searches PATH for a bare name; any nonzero result counts as not started.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  // A wait cut short by a signal is retried; any other error gives -1.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// Polls every 5 ms, so a grace of 30 s means at most about 6,000 polls before SIGKILL and a
// blocking wait.
int Stop(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return -1;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    // waitpid returns 0 while the child still runs; that case just keeps polling.
    if (ended < 0 && errno != EINTR) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  return Wait(pid);
}

Launched::Launched(const LaunchOptions& options) : pid_(Start(options)) {}

Launched::~Launched() {
  Stop();
}

int Launched::Wait() {
  if (pid_ > 0) status_ = bench::Wait(pid_);
  // Clearing pid_ makes the destructor's Stop do nothing after a Wait.
  pid_ = -1;
  return status_;
}

void Launched::Stop(std::chrono::milliseconds grace) {
  if (pid_ > 0) status_ = bench::Stop(pid_, grace);
  pid_ = -1;
}

void Launched::Signal(int signo) {
  if (pid_ > 0) ::kill(pid_, signo);
}

int RunToEnd(const LaunchOptions& options) {
  Launched program(options);
  return program.Wait();
}

bool ExitedWell(int status) {
  // The -1 that Wait and Stop return on error is not a wait status, so it is refused before the
  // macros read it.
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout,
             std::chrono::milliseconds step) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  // One last ask after the deadline, so a condition met during the final sleep still counts.
  return done();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened yields nothing to copy, so the result is empty.
  s << in.rdbuf();
  return s.str();
}

LaunchOptions RsyslogPeer(const std::string& dir, const std::string& inputs) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "work");
  // The %rawmsg% template writes each message's raw text followed by a newline to
  // RsyslogOutput(dir); dir must end in "/".
  std::ofstream(dir + "rsyslog.conf")
      << "global(workDirectory=\"" << dir << "work\")\n"
      << "template(name=\"raw\" type=\"string\" string=\"%rawmsg%\\n\")\n"
      << "ruleset(name=\"bench\") {\n  action(type=\"omfile\" file=\"" << RsyslogOutput(dir)
      << "\" template=\"raw\")\n}\n"
      << inputs;
  LaunchOptions options;
  // -n keeps rsyslogd in the foreground, so the returned options' process is rsyslogd itself and
  // Stop reaches it.
  options.Args = {"rsyslogd", "-n", "-f", dir + "rsyslog.conf", "-i", dir + "rsyslogd.pid"};
  options.WorkDir = dir;
  options.StderrFile = dir + "stderr.txt";
  return options;
}

std::string RsyslogOutput(const std::string& dir) {
  return dir + "out.log";
}

void GrowingFileLines::Poll(const std::function<void(std::string_view line)>& onLine) {
  // Opened lazily, so polling can start before the other program has created the file.
  if (!in_.is_open()) {
    in_.open(path_, std::ios::binary);
    if (!in_.is_open()) return;
  }
  // Clears the end-of-file state of the last call, so bytes appended since then can be read.
  in_.clear();
  const auto size = static_cast<std::streamsize>(buffer_.size());
  // Reads 1 MiB chunks; a chunk shorter than the buffer means the current end of the file was
  // reached.
  while (in_.read(buffer_.data(), size) || in_.gcount() > 0) {
    pending_.append(buffer_.data(), static_cast<std::size_t>(in_.gcount()));
    if (in_.gcount() < size) break;
  }
  std::size_t at = 0, nl;
  while ((nl = pending_.find('\n', at)) != std::string::npos) {
    onLine(std::string_view(pending_).substr(at, nl - at));
    at = nl + 1;
  }
  // An unfinished tail stays in pending_ for the next call: "a\nb" hands "a" to onLine and keeps
  // "b".
  pending_.erase(0, at);
}

double Median(std::vector<double> figures) {
  if (figures.empty()) return 0;
  std::sort(figures.begin(), figures.end());
  // Five figures give index 2, the middle one; four figures also give index 2, the upper of the
  // two middle ones.
  return figures[figures.size() / 2];
}

std::string BuiltWriter(const char* argv0) {
  // canonical requires the file to exist, so a writer that was not built makes this throw.
  return std::filesystem::canonical(std::filesystem::path(argv0).parent_path() / "../writer/quorin")
      .string();
}

LaunchOptions WriterOptions(const std::string& dir) {
  LaunchOptions options;
  options.Args = {dir + "quorin"};
  // ReplaceEnv stays false, so these entries are merged over the benchmark's own environment.
  options.Env = {"QT_QPA_PLATFORM=offscreen", "QUORIN_MESSAGE_ANSWER=ok",
                 "XDG_RUNTIME_DIR=" + dir + ".run"};
  options.WorkDir = dir;
  options.StderrFile = dir + "stderr.txt";
  return options;
}

bool PrepareWriterChannel(const std::string& dir, const std::string& program,
                          const std::string& portsXml, std::string& why) {
  std::filesystem::create_directories(dir + ".run");
  std::error_code ec;
  // The error code keeps an existing link from throwing; that link is left as it is.
  std::filesystem::create_symlink(program, dir + "quorin", ec);
  {
    // Scoped so that the first writer is stopped and reaped before its settings file is rewritten
    // below.
    Launched first(WriterOptions(dir));
    if (!WaitFor(
            [&] { return ReadAll(dir + "QUORIN.XML").find("<Scheduler") != std::string::npos; },
            std::chrono::seconds(120))) {
      why = "the writer did not start: " + ReadAll(dir + "stderr.txt");
      return false;
    }
  }
  std::string xml = ReadAll(dir + "QUORIN.XML");
  const std::size_t from = xml.find("<Serial");
  const std::size_t to = xml.find("</Serial>");
  if (from == std::string::npos || to == std::string::npos) {
    why = "no Serial element: " + xml;
    return false;
  }
  // to + 9 reaches past the 9 characters of "</Serial>", so the whole old element, tags included,
  // is replaced.
  xml.replace(from, to + 9 - from, "<Serial><Format>2</Format>" + portsXml + "</Serial>");
  std::ofstream(dir + "QUORIN.XML", std::ios::binary) << xml;
  return true;
}

}  // namespace quorin::bench
