// The built writer run as a real process in a channel directory that holds a
// symlink to it: offscreen, every message box answered, standard error kept
// in a file of the channel. Killed and reaped when the test ends.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/testsupport/test_support.h"

extern char** environ;

namespace quorin::testing {

class WriterProcess {
 public:
  WriterProcess(const std::string& channelDir, const std::vector<std::string>& args,
                const std::string& stderrName = "stderr.txt") {
    const std::string program = channelDir + "quorin";
    ::symlink(BuiltProgram("writer/quorin").c_str(), program.c_str());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("QUORIN_MESSAGE_ANSWER=", 0) == 0 ||
          v.rfind("XDG_RUNTIME_DIR=", 0) == 0)
        continue;
      env.push_back(v);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("QUORIN_MESSAGE_ANSWER=ok");
    // The per-user window registry stays inside the test's directory.
    ::mkdir((channelDir + ".run").c_str(), 0700);
    env.push_back("XDG_RUNTIME_DIR=" + channelDir + ".run");
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (channelDir + stderrName).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~WriterProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
  }
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int signo) { ::kill(pid_, signo); }

  // The exit code once the process ended within the timeout; -1 for a
  // death by signal.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    WaitUntil(
        [this] {
          if (status_) return true;
          int st = 0;
          if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
          return status_.has_value();
        },
        timeout, std::chrono::milliseconds(10));
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace quorin::testing
