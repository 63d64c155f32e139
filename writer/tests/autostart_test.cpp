/*
 * Checks how the autostart entry turns a program path into a desktop-entry Exec value and back,
 * and how TAutoStart picks, writes and removes its numbered entry in a given autostart directory.
 * The tests work in a TempDir, so every entry they make or find lies in that scratch directory.
 */
#include "writer/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using quorin::testing::ReadFile;
using quorin::testing::TempDir;
using quorin::testing::WriteFile;

// A path without blanks stays unquoted and one with blanks is quoted. Every "%" is doubled in both
// forms. Inside quotes, each of $, ", ` and backslash gets a backslash, and the value's own
// escaping doubles every backslash again, so one backslash ends as four.
TEST(DesktopExec, PathsComeBackFromTheirExecValue) {
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/quorin/ch1/quorin", "/opt/quorin/ch1/quorin"},
      {"/opt/my channels/100%/quorin", "\"/opt/my channels/100%%/quorin\""},
      {"/a$b/\"q\"/`x`/back\\slash/quorin",
       "\"/a\\\\$b/\\\\\"q\\\\\"/\\\\`x\\\\`/back\\\\\\\\slash/quorin\""},
      {"/x/50%/quorin", "/x/50%%/quorin"},
  };
  for (const auto& c : cases) {
    std::string exec;
    ASSERT_TRUE(DesktopExecOf(c.path, exec)) << c.path;
    EXPECT_EQ(exec, c.exec);
    // Each value must give back the exact path it was made from.
    EXPECT_EQ(ProgramOfDesktopExec(exec), c.path);
  }
  std::string exec;
  // A newline, invalid UTF-8 or an empty path gives no Exec value at all.
  EXPECT_FALSE(DesktopExecOf("/new\nline/quorin", exec));
  EXPECT_FALSE(DesktopExecOf("/bad\xE9utf8/quorin", exec));
  EXPECT_FALSE(DesktopExecOf("", exec));
}

TEST(AutoStart, EntryOfAPathWithBlanksAndPercentPassesTheValidator) {
  TempDir dir;
  const std::string program = "/opt/my channels/100% line/quorin";
  TAutoStart autoStart(dir.File("autostart"), program);
  // Nothing exists until Set(true) writes the entry, and the first free number here is 1.
  EXPECT_FALSE(autoStart.Exists());
  std::string errorText;
  ASSERT_TRUE(autoStart.Set(true, errorText)) << errorText;
  EXPECT_EQ(autoStart.EntryName(), "QUORIN1.desktop");
  // system() returns non-zero when the shell finds no such command; the entry was still written
  // and named above.
  if (::system("command -v desktop-file-validate >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  const std::string file = dir.File("autostart/QUORIN1.desktop");
  const std::string out = dir.File("validate.txt");
  EXPECT_EQ(::system(("desktop-file-validate '" + file + "' >'" + out + "' 2>&1").c_str()), 0)
      << ReadFile(out);
  // An exit status of zero is not enough: the validator's output must hold no "error" either.
  EXPECT_EQ(ReadFile(out).find("error"), std::string::npos) << ReadFile(out);
}

TEST(AutoStart, TakesTheFirstFreeNumberAndRemovesOnlyItsOwnEntry) {
  TempDir dir;
  const std::string autostart = dir.File("autostart/");
  std::filesystem::create_directories(autostart);
  WriteFile(autostart + "QUORIN1.desktop",
            "[Desktop Entry]\nType=Application\nExec=/other/quorin\n");
  // The lower-case name still takes number 2, so the new entry gets 3.
  WriteFile(autostart + "quorin2.desktop",
            "[Desktop Entry]\nType=Application\nExec=/third/quorin\n");
  TAutoStart autoStart(autostart, "/chan/quorin");
  std::string errorText;
  ASSERT_TRUE(autoStart.Set(true, errorText)) << errorText;
  EXPECT_EQ(autoStart.EntryName(), "QUORIN3.desktop");
  // Enabling again finds the entry already written for this program and makes no second one.
  ASSERT_TRUE(autoStart.Set(true, errorText)) << "enabled twice: still one entry";
  EXPECT_FALSE(std::filesystem::exists(autostart + "QUORIN4.desktop"));
  // An entry is found by the program in its Exec value, whatever its number.
  EXPECT_EQ(TAutoStart(autostart, "/other/quorin").EntryName(), "QUORIN1.desktop");
  EXPECT_EQ(TAutoStart(autostart, "/Chan/quorin").EntryName(), "") << "paths compare exactly";
  ASSERT_TRUE(autoStart.Set(false, errorText)) << errorText;
  EXPECT_FALSE(autoStart.Exists());
  // Disabling removes only the entry whose Exec is this program's path.
  EXPECT_TRUE(std::filesystem::exists(autostart + "QUORIN1.desktop"));
  EXPECT_TRUE(std::filesystem::exists(autostart + "quorin2.desktop"));
}

TEST(AutoStart, AnEntryThatCannotBeWrittenSaysWhy) {
  TempDir dir;
  // A file where the directory should be: neither root nor anyone can write there.
  WriteFile(dir.File("autostart"), "not a directory");
  TAutoStart autoStart(dir.File("autostart"), "/chan/quorin");
  std::string errorText;
  EXPECT_FALSE(autoStart.Set(true, errorText));
  EXPECT_NE(errorText.find("Unable to write the autostart entry"), std::string::npos) << errorText;
  // A failed write leaves no entry behind.
  EXPECT_FALSE(autoStart.Exists());
}

}  // namespace
}  // namespace quorin
