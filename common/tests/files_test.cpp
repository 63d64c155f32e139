/*
 * Tests the file helpers from common/files.h against a temporary directory. The helpers covered
 * are the size lookup, the create and write probes, directory creation, free space, line appends
 * and the program directory lookup. Calls that could block on a FIFO run through
 * ReturnsWithoutWaitingOn, so a blocking open fails the test instead of hanging it. The
 * ExeDirectory tests give SetProgramPath several spellings of one program and expect the same
 * directory, ending in a slash, each time.
 */
#include "common/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using quorin::testing::ReadFile;
using quorin::testing::TempDir;
using quorin::testing::WriteFile;

bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

TEST(Files, FileSizeOfName) {
  TempDir dir;
  WriteFile(dir.File("five"), "12345");
  EXPECT_EQ(FileSizeOfName(dir.File("five")), 5);
  WriteFile(dir.File("empty"), "");
  EXPECT_EQ(FileSizeOfName(dir.File("empty")), 0);
  // A missing name and a directory both give -1, so -1 means that there is no file to measure.
  EXPECT_EQ(FileSizeOfName(dir.File("missing")), -1);
  EXPECT_EQ(FileSizeOfName(dir.Path()), -1);
}

// Runs call on a thread of its own; true when it came back within the
// deadline. A call still stuck in an open of the FIFO is then freed by
// opening the FIFO's other end, so a failing test ends.
bool ReturnsWithoutWaitingOn(const std::string& fifo, const std::function<void()>& call) {
  // The worker sets this only after call returns, so true means the call is over.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    call();
    done = true;
  });
  // The result is taken before the loop below opens the FIFO, so a call that only returned because
  // of that open still counts as stuck.
  const bool returned = testing::WaitUntil([&] { return done.load(); }, std::chrono::seconds(5));
  // Keeps opening the FIFO while waiting for done, so join below does not wait on a call still
  // blocked in open.
  testing::WaitUntil([&] {
    // Read and write at once: frees a stuck open of either end.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return done.load();
  });
  worker.join();
  return returned;
}

TEST(Files, AFifoIsNeitherMeasuredNorWaitedOn) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int64_t size = 0;
  // size starts at 0, so the -1 expected below must have come from the call.
  EXPECT_TRUE(ReturnsWithoutWaitingOn(fifo, [&] { size = FileSizeOfName(fifo); }));
  EXPECT_EQ(size, -1);
  // A log that is a FIFO nobody reads: the line is lost, nothing waits.
  ::signal(SIGPIPE, SIG_IGN);
  // Starts true, so a false below comes from the call.
  bool appended = true;
  EXPECT_TRUE(ReturnsWithoutWaitingOn(fifo, [&] { appended = AppendLineToFile(fifo, "x"); }));
  EXPECT_FALSE(appended);
}

TEST(Files, CanCreateFile) {
  TempDir dir;
  EXPECT_TRUE(CanCreateFile(dir.File("new")));
  // The probe leaves no file behind.
  EXPECT_FALSE(Exists(dir.File("new")));
  WriteFile(dir.File("old"), "keep");
  // An existing file is not creatable, and the check leaves its content unchanged.
  EXPECT_FALSE(CanCreateFile(dir.File("old")));
  EXPECT_EQ(ReadFile(dir.File("old")), "keep");
  EXPECT_FALSE(CanCreateFile(dir.File("no/such/dir/file")));
  EXPECT_FALSE(CanCreateFile(""));
}

TEST(Files, CanOpenForWrite) {
  TempDir dir;
  EXPECT_TRUE(CanOpenForWrite(dir.File("created")));
  // Unlike CanCreateFile, this probe leaves a new file in place and does not truncate an existing
  // one.
  EXPECT_TRUE(Exists(dir.File("created")));
  WriteFile(dir.File("data"), "content");
  EXPECT_TRUE(CanOpenForWrite(dir.File("data")));
  EXPECT_EQ(ReadFile(dir.File("data")), "content");
  EXPECT_FALSE(CanOpenForWrite(dir.Path()));
  EXPECT_FALSE(CanOpenForWrite(""));

  // A file that another handle holds a lock on is in use.
  const int fd = ::open(dir.File("data").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // One locked byte far past the end of the 7-byte file is enough for the file to count as in use.
  fl.l_start = 1000000;
  fl.l_len = 1;
  // An open-file-description lock conflicts even with locks from the same process, which a classic
  // F_SETLK lock would not.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);
  EXPECT_FALSE(CanOpenForWrite(dir.File("data")));
  ::close(fd);
  // Closing the only descriptor releases the lock, so the file is writable again.
  EXPECT_TRUE(CanOpenForWrite(dir.File("data")));
}

TEST(Files, ForceFileDirectory) {
  TempDir dir;
  EXPECT_TRUE(ForceFileDirectory(dir.File("a/b/c/file.txt")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b/c")));
  EXPECT_TRUE(ForceFileDirectory(dir.File("a/b/c/other.txt")));
  // A bare name and a file directly under the root need no directory made, so both succeed.
  EXPECT_TRUE(ForceFileDirectory("file-without-directory.txt"));
  EXPECT_TRUE(ForceFileDirectory("/x"));
  WriteFile(dir.File("plain"), "");
  // A regular file where a directory is needed makes it fail.
  EXPECT_FALSE(ForceFileDirectory(dir.File("plain/sub/file.txt")));
}

TEST(Files, FreeSpaceOfPath) {
  TempDir dir;
  int64_t free = -1;
  EXPECT_TRUE(FreeSpaceOfPath(dir.Path(), free));
  EXPECT_GT(free, 0);
  free = -1;
  // Directories that do not exist yet and a relative name still give a figure; only the empty path
  // fails.
  EXPECT_TRUE(FreeSpaceOfPath(dir.File("not/yet/created.dat"), free));
  EXPECT_GT(free, 0);
  free = -1;
  EXPECT_TRUE(FreeSpaceOfPath("relative-name-here", free));
  EXPECT_GT(free, 0);
  EXPECT_FALSE(FreeSpaceOfPath("", free));
}

TEST(Files, AppendLineToFile) {
  TempDir dir;
  const std::string file = dir.File("log.txt");
  EXPECT_TRUE(AppendLineToFile(file, "one"));
  EXPECT_TRUE(AppendLineToFile(file, ""));
  EXPECT_TRUE(AppendLineToFile(file, "two"));
  // Every line, the empty one included, ends in CR LF.
  EXPECT_EQ(ReadFile(file), "one\r\n\r\ntwo\r\n");
  EXPECT_FALSE(AppendLineToFile(dir.File("missing/log.txt"), "x"));
  EXPECT_FALSE(AppendLineToFile(dir.Path(), "x"));
}

TEST(Files, ConcurrentAppendsKeepLinesWhole) {
  TempDir dir;
  const std::string file = dir.File("log.txt");
  const std::string line(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) AppendLineToFile(file, line);
    });
  for (auto& t : threads) t.join();
  const std::string data = ReadFile(file);
  // 4 threads × 200 lines × (300 + 2) bytes = 241600 bytes, so no append was lost.
  ASSERT_EQ(data.size(), 800 * (line.size() + 2));
  // Steps through the file 302 bytes at a time, so a line split by another thread's write would
  // move a CR LF out of place.
  for (std::size_t pos = 0; pos < data.size(); pos += line.size() + 2)
    ASSERT_EQ(data.compare(pos, line.size() + 2, line + "\r\n"), 0) << pos;
}

// Keeps the environment variable and restores it afterwards.
class EnvScope {
 public:
  EnvScope(const char* name, const std::string& value) : name_(name) {
    // The old value is saved, if there is one, before it is overwritten.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvScope() {
    // A variable that was unset before is unset again rather than left empty.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Points at the caller's string, not a copy; the callers here pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Files, ExeDirectory) {
  TempDir dir;
  // Spelled with a trailing slash, since the ExeDirectory results are compared against this text.
  const std::string channel = dir.File("Channel1/");
  std::filesystem::create_directories(channel);
  std::filesystem::create_directories(dir.File("bin"));
  WriteFile(dir.File("bin/quorin"), "");
  ::chmod(dir.File("bin/quorin").c_str(), 0755);
  // The channel holds a symlink to the program: the channel is its directory.
  std::filesystem::create_symlink(dir.File("bin/quorin"), channel + "quorin");

  SetProgramPath((channel + "quorin").c_str());
  // The directory of the symlink is expected, not the bin directory its target lives in.
  EXPECT_EQ(ExeDirectory(false), channel);
  // The ./ and the doubled slash must still give the same spelling as channel.
  SetProgramPath((dir.Path() + "./Channel1//quorin").c_str());
  EXPECT_EQ(ExeDirectory(false), channel);

  {
    // A bare name is searched along PATH, and the entry that does not exist comes first.
    EnvScope path("PATH", "/nonexistent:" + dir.File("Channel1"));
    SetProgramPath("quorin");
    EXPECT_EQ(ExeDirectory(false), channel);
  }
  {
    const std::string old = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.Path());
    SetProgramPath("Channel1/quorin");
    // The working directory is restored before ExeDirectory runs, so the relative name must be
    // resolved at SetProgramPath time.
    std::filesystem::current_path(old);
    EXPECT_EQ(ExeDirectory(false), channel);
  }
  // A name found nowhere falls back to the running program's own directory.
  SetProgramPath("no-such-program-anywhere");
  EXPECT_FALSE(ExeDirectory(false).empty());
  EXPECT_EQ(ExeDirectory(false).back(), '/');
}

TEST(Files, ExeDirectoryUpperCase) {
  TempDir dir;
  // No program file is made here, so the directory comes from the path as given.
  std::filesystem::create_directories(dir.File("chan\xE9"));
  SetProgramPath((dir.File("chan\xE9") + "/quorin").c_str());
  const std::string lower = ExeDirectory(false);
  const std::string upper = ExeDirectory(true);
  // Equal lengths mean the upper-casing maps each byte to one byte, including the byte above 127
  // at the end of the name.
  ASSERT_EQ(lower.size(), upper.size());
  EXPECT_EQ(upper.substr(upper.size() - 6), "CHAN\xC9/");
}

}  // namespace
}  // namespace quorin
