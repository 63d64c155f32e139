// Small helpers shared by the tests: a temporary directory that cleans up
// after itself, bounded waits for a condition, and paths of built programs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorin::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The directory path with a trailing "/".
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Polls the condition until it holds or the deadline passes; true when it
// held. Between polls it sleeps for step, or runs meanwhile when given (which
// then does the waiting, as an event loop does).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10),
               std::chrono::milliseconds step = std::chrono::milliseconds(5),
               const std::function<void()>& meanwhile = {});

// A program built in this tree (set by CTest as QUORIN_TEST_BIN_DIR).
std::string BuiltProgram(const std::string& relativePath);

// Runs the body on a thread that file permissions bind even when the tests
// run as root (the thread gives up the capabilities that override them), so
// refusals of read-only files and directories are tested everywhere.
// False when the capabilities could not be dropped; the body did not run.
bool RunBoundByFilePermissions(const std::function<void()>& body);
// The same for the capabilities given (CAP_CHOWN: the body may give a file
// only a group the process is in, as a plain user may).
bool RunWithoutCapabilities(const std::vector<int>& capabilities,
                            const std::function<void()>& body);

// Runs body in a forked child that has given up root for uid, gid and the
// supplementary groups (a test of what a plain user may do; the caller must
// be root), and hands back in output the text body returned. False with
// output saying why when the child could not become that user, failed, or
// did not end within the timeout (it is killed then).
bool RunAsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
               const std::function<std::string()>& body, std::string& output,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs with TZ set to the given zone (a name like "Europe/Berlin" or a rule
// like "CET-1CEST,M3.5.0,M10.5.0/3") and restores the old setting after.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone);
  ~ZoneScope();
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> old_;
};

std::string ReadFile(const std::string& path);
// Every entry of a directory by name: a file's bytes, "<dir>" for others;
// equal snapshots prove that an operation changed nothing there.
std::map<std::string, std::string> DirectorySnapshot(const std::string& dir);
void WriteFile(const std::string& path, const std::string& data);

}  // namespace quorin::testing
