/*
 * Tests the path helpers: replacing the extension after the file name's last dot only, adding a
 * trailing slash, taking a path's directory part, and telling a directory from a missing path.
 */
#include "reader/quorutil.h"

#include <gtest/gtest.h>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

TEST(ReplaceExtension, WorksOnTheFileNamesLastDot) {
  struct Case {
    const char* name;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"/data/chan/QUORIN.XML", "DAT", "/data/chan/QUORIN.DAT"},
      // A dot in a directory name is no extension.
      {"/data/chan.v2/QUORIN.XML", "DAT", "/data/chan.v2/QUORIN.DAT"},
      {"/data/chan.v2/README", "TXT", "/data/chan.v2/README.TXT"},
      {"a.b.c", "X", "a.b.X"},
      {"", "TXT", ".TXT"},
  };
  for (const Case& c : cases) {
    // A copy is taken because ReplaceExtension changes the string in place.
    std::string name = c.name;
    ReplaceExtension(name, c.extension);
    EXPECT_EQ(name, c.expected) << c.name;
  }
}

TEST(QuorUtil, TrailingSlashAndDirectoryPart) {
  std::string empty;
  AddTrailingSlash(empty);
  EXPECT_EQ(empty, "/");
  std::string dir = "/a/b/";
  AddTrailingSlash(dir);
  EXPECT_EQ(dir, "/a/b/");
  EXPECT_EQ(DirectoryOf("/a/b/QUORIN.DAT"), "/a/b/");
  EXPECT_EQ(DirectoryOf("/L"), "/");
  // DirectoryOf keeps the trailing slash and gives an empty string for a name with no slash.
  EXPECT_EQ(DirectoryOf("QUORIN.XML"), "");
  testing::TempDir tmp;
  EXPECT_TRUE(IsDirectory(tmp.Path()));
  EXPECT_FALSE(IsDirectory(tmp.File("none")));
}

}  // namespace
}  // namespace quorin
