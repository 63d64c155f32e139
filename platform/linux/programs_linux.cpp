#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "common/files.h"
#include "platform/programs.h"

extern char** environ;

namespace quorin {
namespace {

bool IsProgram(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string CurrentDirectory() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

int ResultOfErrno(int err) {
  switch (err) {
    case ENOENT:
      return kShellFileNotFound;
    case ENOTDIR:
      return kShellPathNotFound;
    case EACCES:
    case EPERM:
      return kShellAccessDenied;
    case ENOMEM:
    case EAGAIN:
      return kShellOutOfMemory;
    case ENOEXEC:
      return kShellBadFormat;
    default:
      return 0;
  }
}

// Reaps the programs we start and nobody waits for, with one thread for all
// of them. It waits for any child to end without taking its status, so the
// children that others start and wait for themselves (QProcess, the line
// filters' helpers) keep theirs; then it takes the statuses of its own.
class ChildReaper {
 public:
  static ChildReaper& Instance() {
    // Never destroyed: the thread may still wait when the program ends.
    static ChildReaper* reaper = new ChildReaper;
    return *reaper;
  }

  void Add(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    changed_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !pids_.empty(); });
      lock.unlock();
      siginfo_t info{};
      const int r = ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
      const int err = errno;
      lock.lock();
      if (r != 0 && err == EINTR) continue;
      const bool ours = r == 0 && std::find(pids_.begin(), pids_.end(), info.si_pid) != pids_.end();
      std::erase_if(pids_, [](pid_t pid) {
        pid_t got;
        while ((got = ::waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
        }
        return got != 0;  // ended and reaped, or not ours to wait for any more
      });
      // Another child that its owner has not reaped yet stays visible to
      // waitid; give the owner a moment rather than spin.
      if (r == 0 && !ours) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lock.lock();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<pid_t> pids_;
  bool started_ = false;
};

int Spawn(const std::string& program, const std::vector<std::string>& args,
          const std::string& directory, pid_t* started = nullptr) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The program gets nothing of ours: its standard streams go nowhere (its
  // output would fill our log otherwise), and no descriptor of this process
  // reaches it, also none that a library opened without close-on-exec.
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                     stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // The started program lives on its own: out of our session, so a Ctrl+C
  // meant for us does not reach it, with default signal handling.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return ResultOfErrno(err);
  if (started) *started = pid;
  // Nobody waits for the program; this reaps it when it ends.
  ChildReaper::Instance().Add(pid);
  return kShellStarted;
}

class SpawnProgramStarter : public ProgramStarter {
 public:
  int ShellStart(const std::string& fileName, std::string_view parameters,
                 const std::string& directory, int showCommand) override {
    return quorin::ShellStart(fileName, parameters, directory, showCommand);
  }
  bool StartProgram(const std::string& path, const std::vector<std::string>& args,
                    const std::string& directory, int64_t& pid) override {
    return quorin::StartProgram(path, args, directory, pid);
  }
  int ShellStartArgs(const std::string& fileName, const std::vector<std::string>& arguments,
                     const std::string& directory, int showCommand) override {
    return quorin::ShellStartArgs(fileName, arguments, directory, showCommand);
  }
};

}  // namespace

std::vector<std::string> SplitParameters(std::string_view parameters) {
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false, quoted = false;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const char c = parameters[i];
    if (c == '"') {
      if (quoted && i + 1 < parameters.size() && parameters[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) args.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) args.push_back(std::move(current));
  return args;
}

int ShellStart(const std::string& fileName, std::string_view parameters,
               const std::string& directory, int showCommand) {
  return ShellStartArgs(fileName, SplitParameters(parameters), directory, showCommand);
}

int ShellStartArgs(const std::string& fileName, const std::vector<std::string>& arguments,
                   const std::string& directory, int /*showCommand*/) {
  if (fileName.empty()) return kShellFileNotFound;
  if (!directory.empty() && !DirectoryExists(directory)) return kShellPathNotFound;

  const bool address = fileName.find("://") != std::string::npos || fileName.starts_with("mailto:");
  std::string path;
  if (!address) {
    if (fileName.find('/') != std::string::npos) {
      path = fileName;
    } else if (!directory.empty() && FileExists(Join(directory, fileName))) {
      path = Join(directory, fileName);
    } else if (FileExists(fileName)) {
      path = fileName;
    } else {
      path = FindProgramInPath(fileName);
    }
    if (path.empty() || !FileExists(path)) {
      const std::size_t slash = fileName.rfind('/');
      return slash != std::string::npos && slash > 0 && !DirectoryExists(fileName.substr(0, slash))
                 ? kShellPathNotFound
                 : kShellFileNotFound;
    }
    // Relative names mean from where we are; the program starts in directory.
    if (path[0] != '/') path = Join(CurrentDirectory(), path);
  }

  if (!address && IsProgram(path)) {
    std::vector<std::string> args;
    args.reserve(arguments.size() + 1);
    args.push_back(fileName);
    args.insert(args.end(), arguments.begin(), arguments.end());
    return Spawn(path, args, directory);
  }
  // A document, a directory or an address: whatever the desktop opens it with.
  const std::string opener = FindProgramInPath("xdg-open");
  if (opener.empty()) return kShellNoAssociation;
  return Spawn(opener, {"xdg-open", address ? fileName : path}, directory);
}

bool StartProgram(const std::string& path, const std::vector<std::string>& args,
                  const std::string& directory, int64_t& pid) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t started = 0;
  if (Spawn(path, argv, directory, &started) != kShellStarted) return false;
  pid = started;
  return true;
}

ProgramStarter& SystemProgramStarter() {
  static SpawnProgramStarter starter;
  return starter;
}

}  // namespace quorin
