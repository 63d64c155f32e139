/*
 * Tests the launcher's handle file, which holds a running reader's window handle. Reading it
 * yields a handle only for plain decimal digits that fit in 64 bits. Registering writes the handle
 * as text, and unregistering clears it so that reading gives 0 again.
 */
#include "reader/launcher.h"

#include <gtest/gtest.h>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

TEST(Launcher, HandleFileThatIsNotANumberMeansNoInstance) {
  testing::TempDir dir;
  const auto titles = MakeTitleRegistry(dir.File("run/"));
  TLauncher launcher(*titles, dir.Path(), "quorread");
  // The file name is the program name in upper case plus ".UPI", so "quorread" and "QUORREAD" both
  // name this file.
  EXPECT_EQ(launcher.HandleFileName(), dir.File("QUORREAD.UPI"));
  EXPECT_EQ(launcher.ReadHandleFile(), 0);  // no file
  struct Case {
    std::string content;
    WindowHandle handle;
  } cases[] = {
      {"", 0},
      {"junk", 0},
      {"-5", 0},
      {"12 ", 0},
      {"99999999999999999999999", 0},  // beyond 64 bits
      {std::string(200, '7'), 0},
      {"4294967296", 4294967296},  // handles of the title registry exceed 32 bits
      {"1234", 1234},
  };
  for (const Case& c : cases) {
    testing::WriteFile(launcher.HandleFileName(), c.content);
    // A sign, a trailing space or more digits than 64 bits hold all read as 0, the same as a
    // missing file.
    EXPECT_EQ(launcher.ReadHandleFile(), c.handle) << c.content;
    // A handle that names no live window is no running instance either.
    EXPECT_FALSE(launcher.FindRunningInstance()) << c.content;
  }
}

TEST(Launcher, RegisterWritesTheHandleAndUnregisterRemovesIt) {
  testing::TempDir dir;
  const auto titles = MakeTitleRegistry(dir.File("run/"));
  TLauncher launcher(*titles, dir.Path(), "QUORREAD");
  std::string err;
  ASSERT_TRUE(launcher.RegisterInstance(987654321, err)) << err;
  EXPECT_EQ(testing::ReadFile(launcher.HandleFileName()), "987654321");
  launcher.UnregisterInstance();
  EXPECT_EQ(launcher.ReadHandleFile(), 0);
}

}  // namespace
}  // namespace quorin
