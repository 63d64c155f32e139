#include "common/fileio.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using testing::ReadFile;
using testing::TempDir;

TEST(FileIo, NewFileAtomicNeverReplacesAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.File("A.TXT");
  bool exists = true;
  std::string errorText;
  ASSERT_TRUE(WriteNewFileAtomic(path, "first", exists, errorText)) << errorText;
  EXPECT_FALSE(exists);
  EXPECT_FALSE(WriteNewFileAtomic(path, "second", exists, errorText));
  EXPECT_TRUE(exists);
  EXPECT_EQ(ReadFile(path), "first");
  EXPECT_FALSE(WriteNewFileAtomic(dir.File("missing/B.TXT"), "x", exists, errorText));
  EXPECT_FALSE(exists);
  EXPECT_FALSE(errorText.empty());
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace quorin
