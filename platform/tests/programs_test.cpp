/*
 * Tests the program-start functions against real processes: parameter splitting, finding programs,
 * error numbers, inherited descriptors, reaping of many children, and handing documents to the
 * xdg-open found on PATH. Started programs run detached, so the tests poll with WaitUntil for
 * files the programs leave in a TempDir instead of waiting on the process. PathScope and the
 * working-directory change alter process-wide state and put it back within the test.
 */
#include "platform/programs.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using quorin::testing::BuiltProgram;
using quorin::testing::ReadFile;
using quorin::testing::TempDir;
using quorin::testing::WaitUntil;
using quorin::testing::WriteFile;

bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

TEST(Programs, SplitParameters) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  /s   -x  ", {"/s", "-x"}},
      {"\"C:/My Files/a.txt\" two", {"C:/My Files/a.txt", "two"}},
      {"pre\"fix and\"post", {"prefix andpost"}},
      {"\"\" x", {"", "x"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"open end", {"open end"}},
  };
  // The input text is printed on failure. The cases pin the edge rules: an unclosed quote runs to
  // the end, and quotes inside a word join text across blanks.
  for (const auto& c : cases) EXPECT_EQ(SplitParameters(c.text), c.args) << c.text;
}

TEST(Programs, StartsAProgramWithItsArguments) {
  TempDir dir;
  // Anything above 32 means started. The first path is quoted because it holds a blank, and
  // showCommand 5 has no effect.
  EXPECT_GT(ShellStart("/usr/bin/touch", "\"" + dir.File("made by test") + "\" " + dir.File("two"),
                       "", 5),
            32);
  EXPECT_TRUE(
      WaitUntil([&] { return Exists(dir.File("made by test")) && Exists(dir.File("two")); }));

  // A bare name is found in PATH; relative arguments are taken in the directory.
  EXPECT_GT(ShellStart("touch", "relative", dir.Path(), 1), 32);
  EXPECT_TRUE(WaitUntil([&] { return Exists(dir.File("relative")); }));

  // A bare name in the given directory comes first.
  std::filesystem::create_symlink("/usr/bin/touch", dir.File("local-touch"));
  EXPECT_GT(ShellStart("local-touch", "local", dir.Path(), 1), 32);
  EXPECT_TRUE(WaitUntil([&] { return Exists(dir.File("local")); }));

  // A relative program path is taken from where the caller stands, not
  // from the directory the program starts in.
  TempDir work;
  const std::string old = std::filesystem::current_path().string();
  // The working directory belongs to the whole process, so it is restored right after the call and
  // before the checks.
  std::filesystem::current_path(dir.Path());
  const int result = ShellStart("./local-touch", "from-elsewhere", work.Path(), 1);
  std::filesystem::current_path(old);
  EXPECT_GT(result, 32);
  EXPECT_TRUE(WaitUntil([&] { return Exists(work.File("from-elsewhere")); }));
}

TEST(Programs, ReportsWhatCouldNotStart) {
  TempDir dir;
  struct Case {
    std::string file;
    std::string directory;
    int result;
  } cases[] = {
      {"", "", kShellFileNotFound},
      {"no-such-program-for-quorin", "", kShellFileNotFound},
      {dir.File("missing-program"), "", kShellFileNotFound},
      {dir.File("no/such/dir/program"), "", kShellPathNotFound},
      {"/usr/bin/touch", dir.File("missing-directory"), kShellPathNotFound},
  };
  // A missing parent directory yields kShellPathNotFound. A missing file in an existing directory,
  // or an empty name, yields kShellFileNotFound.
  for (const auto& c : cases) EXPECT_EQ(ShellStart(c.file, "", c.directory, 5), c.result) << c.file;
}

// Descriptors opened without close-on-exec, as a library might; closed at
// the end.
class InheritableDescriptors {
 public:
  InheritableDescriptors() {
    // Both are made without close-on-exec, so a started program inherits them unless the start
    // code closes them.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    EXPECT_EQ(::pipe(pipe_), 0);
  }
  ~InheritableDescriptors() {
    for (int fd : {pair_[0], pair_[1], pipe_[0], pipe_[1]})
      if (fd >= 0) ::close(fd);
  }

 private:
  int pair_[2] = {-1, -1};
  int pipe_[2] = {-1, -1};
};

TEST(Programs, AStartedProgramHoldsOnlyStandardStreamsOnDevNull) {
  TempDir dir;
  InheritableDescriptors inheritable;
  const std::string lister =
      std::filesystem::absolute(BuiltProgram("platform/platform_fd_lister")).string();
  // Only descriptors 0 to 2 may appear, all on /dev/null; no end of the socketpair or the pipe may
  // show up. The lister leaves out its own directory descriptor.
  const std::string expected = "0 /dev/null\n1 /dev/null\n2 /dev/null\n";

  // Both start paths are checked with the same lister, each writing its own file.
  EXPECT_GT(ShellStartArgs(lister, {dir.File("shell.txt")}, dir.Path(), 1), 32);
  int64_t pid = 0;
  EXPECT_TRUE(StartProgram(lister, {dir.File("program.txt")}, dir.Path(), pid));
  for (const char* name : {"shell.txt", "program.txt"}) {
    ASSERT_TRUE(WaitUntil([&] { return Exists(dir.File(name)); })) << name;
    EXPECT_EQ(ReadFile(dir.File(name)), expected) << name;
  }
}

// Threads of this process.
int ThreadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// A child that has ended but was not reaped still shows in /proc.
bool Gone(int64_t pid) {
  return !Exists("/proc/" + std::to_string(pid));
}

TEST(Programs, HangingProgramsTakeNoThreadEachAndAreReapedWhenTheyEnd) {
  const int threadsBefore = ThreadCount();
  std::vector<int64_t> pids;
  struct KillAll {
    std::vector<int64_t>& pids;
    ~KillAll() {
      // If an ASSERT leaves the test early, every sleep started so far is still killed.
      for (int64_t pid : pids) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  } killAll{pids};
  // These 200 programs never end on their own, so a waiting thread per child would add about 200
  // threads.
  for (int i = 0; i < 200; ++i) {
    int64_t pid = 0;
    ASSERT_TRUE(StartProgram("/bin/sleep", {"1000"}, "", pid));
    pids.push_back(pid);
  }
  // One reaper at most, whatever the number of programs.
  EXPECT_LE(ThreadCount(), threadsBefore + 1);

  // Since unreaped children stay in /proc, the wait succeeds only if something reaps all 200 after
  // they are killed.
  for (int64_t pid : pids) ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(WaitUntil([&] {
    for (int64_t pid : pids)
      if (!Gone(pid)) return false;
    return true;
  }));
  // Cleared so that KillAll does not signal pids that are already reaped, because the system may
  // have reused them.
  pids.clear();
}

class PathScope {
 public:
  explicit PathScope(const std::string& value) {
    // An unset PATH leaves old_ empty, so the destructor unsets PATH rather than setting it to an
    // empty value.
    if (const char* old = std::getenv("PATH")) old_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~PathScope() {
    if (old_)
      setenv("PATH", old_->c_str(), 1);
    else
      unsetenv("PATH");
  }

 private:
  std::optional<std::string> old_;
};

TEST(Programs, OpensDocumentsWithTheDesktopsOpener) {
  TempDir dir;
  WriteFile(dir.File("QUOW217.TXT"), "alarm\r\n");
  std::filesystem::create_directories(dir.File("bin"));
  // A stand-in opener that only leaves a mark next to what it was given.
  WriteFile(dir.File("bin/xdg-open"), "#!/bin/sh\nexec /usr/bin/touch \"$1.opened\"\n");
  ::chmod(dir.File("bin/xdg-open").c_str(), 0755);
  {
    // Only the temporary bin directory and the system directories are searched, so the fake opener
    // is found first. It receives the document's path, and its mark appears beside the document.
    PathScope path(dir.File("bin") + ":/usr/bin:/bin");
    EXPECT_GT(ShellStart("QUOW217.TXT", "", dir.Path(), 5), 32);
    EXPECT_TRUE(WaitUntil([&] { return Exists(dir.File("QUOW217.TXT.opened")); }));
  }
  {
    // No xdg-open can be found here, and that case is reported as kShellNoAssociation even though
    // the document exists.
    PathScope path(dir.File("nothing-here"));
    EXPECT_EQ(ShellStart(dir.File("QUOW217.TXT"), "", "", 5), kShellNoAssociation);
  }
}

}  // namespace
}  // namespace quorin
