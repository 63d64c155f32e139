// socat linking two pseudo-terminals, each reached through a symlink; socat
// removes both links as it ends. For the tests of serial ports with a real
// peer.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/testsupport/test_support.h"

extern char** environ;

namespace quorin::testing {

class SocatPair {
 public:
  SocatPair(std::string a, std::string b, std::string log)
      : a_(std::move(a)), b_(std::move(b)), log_(std::move(log)) {}
  ~SocatPair() { Stop(); }
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  // True once both links exist.
  bool Start() {
    const std::string left = "pty,raw,echo=0,link=" + a_;
    const std::string right = "pty,raw,echo=0,link=" + b_;
    const char* argv[] = {"socat", "-d", "-d", left.c_str(), right.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    const int rc =
        posix_spawnp(&pid_, "socat", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    return WaitUntil([&] { return Exists(a_) && Exists(b_); });
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // socat removes its links as it ends; a killed one may not have.
    ::unlink(a_.c_str());
    ::unlink(b_.c_str());
  }

 private:
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  std::string a_, b_, log_;
  pid_t pid_ = -1;
};

}  // namespace quorin::testing
