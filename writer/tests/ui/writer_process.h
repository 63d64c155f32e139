// The built writer run as a real process in a channel directory that holds a
// symlink to it: offscreen, every message box answered, standard error kept
// in a file of the channel. Killed and reaped when the test ends.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/testsupport/test_support.h"
#include "store/quorin.h"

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

// Modification time of a file in nanoseconds; -1 when it does not exist.
inline int64_t ModifiedNs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Start-up ends with the full document written.
inline bool WaitStarted(const TempDir& dir) {
  return WaitUntil(
      [&] { return ReadFile(dir.File("QUORIN.XML")).find("<Scheduler") != std::string::npos; },
      std::chrono::seconds(30));
}

// A start-up ends with its save: true once QUORIN.XML was written again after
// the modification time `before`.
inline bool WaitStartedAgain(const TempDir& dir, int64_t before) {
  return WaitUntil([&] { return ModifiedNs(dir.File("QUORIN.XML")) != before; },
                   std::chrono::seconds(30));
}

// A channel whose writer has created its store once and whose QUORIN.XML
// then got one serial port, "Pty" on COM<comNo> at 9600 8N1, lines ending in
// CR LF. The test links <channel>/dev/COM<comNo> to its pseudo-terminal.
inline ::testing::AssertionResult PrepareSerialChannel(const TempDir& dir, int comNo) {
  {
    WriterProcess first(dir.Path(), {});
    if (!WaitStarted(dir))
      return ::testing::AssertionFailure() << "no start: " << ReadFile(dir.File("stderr.txt"));
    first.Signal(SIGTERM);
    if (first.WaitExit() != 0) return ::testing::AssertionFailure() << "first run did not end";
  }
  std::string xmlText = ReadFile(dir.File("QUORIN.XML"));
  const std::size_t from = xmlText.find("<Serial");
  const std::size_t to = xmlText.find("</Serial>");
  if (from == std::string::npos || to == std::string::npos)
    return ::testing::AssertionFailure() << "no Serial element: " << xmlText;
  xmlText.replace(from, to + 9 - from,
                  "<Serial><Format>2</Format><Serial1><V1>SERIAL</V1><V2>Pty</V2><V3/><V4/>"
                  "<V5>13,10</V5><V6>" +
                      std::to_string(comNo) +
                      "</V6><V7>9600</V7><V8>None</V8><V9>8</V9><V10>1</V10>"
                      "<V11>Disabled</V11><V12>Disabled</V12><V13>Enabled</V13>"
                      "<V14>Disabled</V14><V15>Enabled</V15></Serial1></Serial>");
  WriteFile(dir.File("QUORIN.XML"), xmlText);
  if (::mkdir(dir.File("dev").c_str(), 0755) != 0)
    return ::testing::AssertionFailure() << "cannot make dev/";
  return ::testing::AssertionSuccess();
}

// The channel's store opened read-only beside the running writer; Follow
// collects the texts of the records appended since.
class StoreFollower {
 public:
  explicit StoreFollower(const std::string& channelDir) {
    reader_.Setup(1, channelDir, "", 0, 0);
    reader_.OnTrueLine = [this](TQuorin&, int64_t, const std::string& text, TDateTime, uint8_t,
                                uint8_t) { Lines.push_back(text); };
  }
  bool Open(std::string& errorText) { return reader_.Open(false, true, errorText); }
  // True once at least n lines were collected within the timeout.
  bool WaitForLines(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return WaitUntil(
        [&] {
          reader_.Follow();
          return Lines.size() >= n;
        },
        timeout);
  }
  std::vector<std::string> Lines;

 private:
  TQuorin reader_;
};

}  // namespace quorin::testing
