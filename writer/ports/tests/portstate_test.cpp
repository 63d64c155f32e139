#include "writer/ports/portstate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/fileio.h"
#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using testing::TempDir;

TEST(PortState, ValuesOfAnyBytesComeBackAsSavedAndOnlyForTheSameType) {
  TempDir dir;
  const TPortState state(dir.Path(), "Mail box", "MAIL");
  TPortStateValues values;
  std::string error;
  ASSERT_TRUE(state.Load(values, error)) << error;
  EXPECT_TRUE(values.empty()) << "a port that never ran has no state";

  const std::string bytes("line\r\nwith\0nul %41 \xE9=x", 22);
  ASSERT_TRUE(state.Save({{"Text", bytes}, {"Offset", "12345"}, {"a=b", ""}}, error)) << error;
  TPortStateValues back;
  ASSERT_TRUE(state.Load(back, error)) << error;
  EXPECT_EQ(back, (TPortStateValues{{"Text", bytes}, {"Offset", "12345"}, {"a=b", ""}}));

  // Durable saves replace the same file.
  ASSERT_TRUE(state.Save({{"Offset", "7"}}, error, true)) << error;
  ASSERT_TRUE(state.Load(back, error)) << error;
  EXPECT_EQ(back, (TPortStateValues{{"Offset", "7"}}));

  const TPortState other(dir.Path(), "Mail box", "FTPCLIENT");
  EXPECT_FALSE(other.Load(back, error));
  EXPECT_TRUE(back.empty());

  ASSERT_TRUE(state.Clear(error)) << error;
  ASSERT_TRUE(state.Load(back, error)) << error;
  EXPECT_TRUE(back.empty());
}

TEST(PortState, NamesAreOneFileEachAndRecognised) {
  struct Case {
    const char* port;
    const char* file;
  } cases[] = {
      {"Mailbox1", "PORT-Mailbox1.STATE"},
      {"Drop", "PORT-Drop.STATE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PortStateFileName(c.port), c.file);
    EXPECT_TRUE(IsPortStateFileName(PortStateFileName(c.port)));
  }
  // Names that must be changed to be one file name stay apart.
  EXPECT_NE(PortStateFileName("a/b"), PortStateFileName("a:b"));
  EXPECT_NE(PortStateFileName("a/b"), PortStateFileName("a_b"));
  EXPECT_EQ(PortStateFileName("K\xE4lte"), "PORT-K\xC3\xA4lte.STATE");
  EXPECT_FALSE(IsPortStateFileName("PORT-.STATE"));
  EXPECT_FALSE(IsPortStateFileName("QUORIN.XML"));
}

TEST(PortState, ADamagedOrForeignFileIsRefusedWithoutBlocking) {
  TempDir dir;
  const TPortState state(dir.Path(), "P", "TEXTFILE");
  std::string error;
  TPortStateValues values;
  ASSERT_EQ(::mkfifo(state.Path().c_str(), 0600), 0);
  EXPECT_FALSE(state.Load(values, error)) << "a FIFO in its place must not block";
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  ::unlink(state.Path().c_str());

  for (const char* text : {"something else\n", "quorin port state 1\nType=TEXTFILE\nbroken\n",
                           "quorin port state 1\nType=TEXTFILE\nx=%4\n"}) {
    ASSERT_TRUE(WriteFileAtomic(state.Path(), text, error)) << error;
    EXPECT_FALSE(state.Load(values, error)) << text;
    EXPECT_TRUE(values.empty());
  }
}

}  // namespace
}  // namespace quorin
