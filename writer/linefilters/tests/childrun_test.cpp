#include "writer/linefilters/childrun.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "writer/linefilters/workbook.h"

namespace quorin {
namespace {

// Whatever the work does in the child, the caller gets an answer within the
// limits and lives on: a clean end, a fault, a hang, greed for memory or
// for output.
TEST(ChildRun, TheCallerGetsAnAnswerWhateverTheChildDoes) {
  TChildLimits limits;
  limits.Time = std::chrono::milliseconds(1500);
  limits.Memory = std::size_t{64} << 20;
  limits.Output = 1 << 20;
  struct Case {
    const char* what;
    std::function<bool(int)> work;
    bool ok;
    const char* reason;
  };
  const Case cases[] = {
      {"answers", [](int fd) { return WriteAll(fd, "table"); }, true, ""},
      {"fails", [](int fd) { return WriteAll(fd, "part") && false; }, false,
       "ended with exit code 3"},
      {"faults",
       [](int fd) {
         WriteAll(fd, "part");
         ::raise(SIGSEGV);
         return true;
       },
       false, "ended with"},
      {"hangs",
       [](int fd) {
         WriteAll(fd, "part");
         for (;;) ::pause();
         return true;
       },
       false, "took longer than 1.5 s"},
      {"wants memory",
       [](int) {
         std::vector<char> big(std::size_t{256} << 20, 'x');
         return big.back() == 'x';
       },
       false, "ended with"},
      {"floods", [](int fd) { return WriteAll(fd, std::string(std::size_t{4} << 20, 'x')); }, false,
       "handed back more than 1 MiB"},
  };
  for (const Case& c : cases) {
    std::string output, error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunInChild(c.work, limits, output, error), c.ok) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    if (c.ok) {
      EXPECT_EQ(output, "table");
    }
  }
}

// A workbook that makes the .XLS library read past its stack is read in a
// child: this process goes on, and the next workbook reads as ever.
TEST(ChildRun, AWorkbookThatFaultsTheLibraryHarmsOnlyTheChild) {
  const std::string dir = LINEFILTERS_TEST_DIR "/fuzz/workbook_corpus/";
  std::vector<TWorkbookSheet> sheets;
  std::string error;
  ReadWorkbook(dir + "freexl_stack_overread.xls", sheets, error);
  std::vector<TWorkbookSheet> inChild, here;
  std::string childError, hereError;
  ASSERT_TRUE(ReadXlsWorkbookInChild(dir + "words.xls", inChild, childError)) << childError;
  ASSERT_TRUE(ReadXlsWorkbook(dir + "words.xls", here, hereError)) << hereError;
  ASSERT_EQ(inChild.size(), here.size());
  for (std::size_t i = 0; i < here.size(); ++i) {
    EXPECT_EQ(inChild[i].Name, here[i].Name);
    EXPECT_EQ(inChild[i].Rows, here[i].Rows);
  }
  EXPECT_FALSE(ReadXlsWorkbookInChild(dir + "missing.xls", sheets, error));
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
}

}  // namespace
}  // namespace quorin
