#include "platform/programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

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
  for (const auto& c : cases) EXPECT_EQ(SplitParameters(c.text), c.args) << c.text;
}

TEST(Programs, StartsAProgramWithItsArguments) {
  TempDir dir;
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
  for (const auto& c : cases) EXPECT_EQ(ShellStart(c.file, "", c.directory, 5), c.result) << c.file;
}

class PathScope {
 public:
  explicit PathScope(const std::string& value) {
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
    PathScope path(dir.File("bin") + ":/usr/bin:/bin");
    EXPECT_GT(ShellStart("QUOW217.TXT", "", dir.Path(), 5), 32);
    EXPECT_TRUE(WaitUntil([&] { return Exists(dir.File("QUOW217.TXT.opened")); }));
  }
  {
    PathScope path(dir.File("nothing-here"));
    EXPECT_EQ(ShellStart(dir.File("QUOW217.TXT"), "", "", 5), kShellNoAssociation);
  }
}

}  // namespace
}  // namespace quorin
