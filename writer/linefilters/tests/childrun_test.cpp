#include "writer/linefilters/childrun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "writer/linefilters/workbook.h"

namespace quorin {
namespace {

// The test programs do not lie beside the reader program.
[[maybe_unused]] const bool kReaderProgramSet = (SetXlsReaderProgram(QUORIN_XLS_READER), true);

// Whatever the program does in the child, the caller gets an answer within
// the limits and lives on: a clean end, a fault, a hang, a flood of output.
TEST(ChildRun, TheCallerGetsAnAnswerWhateverTheChildDoes) {
  TChildLimits limits;
  limits.Time = std::chrono::milliseconds(1500);
  limits.Output = 1 << 20;
  struct Case {
    const char* what;
    const char* script;
    bool ok;
    const char* reason;
  };
  const Case cases[] = {
      {"answers", "printf table", true, ""},
      {"fails", "printf part; exit 3", false, "ended with exit code 3"},
      {"faults", "printf part; kill -SEGV $$", false, "ended with signal 11"},
      {"hangs", "printf part; exec sleep 60", false, "took longer than 1.5 s"},
      {"hangs with its output closed", "exec sleep 60 >&-", false, "took longer than 1.5 s"},
      {"floods", "head -c 4194304 /dev/zero", false, "handed back more than 1 MiB"},
  };
  for (const Case& c : cases) {
    std::string output, error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProgramInChild({"/bin/sh", "-c", c.script}, limits, output, error), c.ok)
        << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    if (c.ok) {
      EXPECT_EQ(output, "table");
    }
  }
  std::string output, error;
  // A file of this process opened without close-on-exec is not the child's.
  const int open = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(open, 3);
  const std::string seen =
      "[ -e /proc/$$/fd/" + std::to_string(open) + " ] && exit 4; printf table";
  EXPECT_TRUE(RunProgramInChild({"/bin/sh", "-c", seen}, limits, output, error)) << error;
  ::close(open);
  EXPECT_FALSE(RunProgramInChild({"/nonexistent/quorxls"}, limits, output, error));
  EXPECT_NE(error.find("/nonexistent/quorxls cannot be started"), std::string::npos) << error;
}

// A child program that limits its memory cannot take more.
TEST(ChildRun, AChildThatLimitsItsMemoryCannotTakeMore) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LimitOwnMemory(std::size_t{64} << 20);
    try {
      std::vector<char> big(std::size_t{256} << 20, 'x');
      ::_exit(big.back() == 'x' ? 0 : 1);
    } catch (const std::bad_alloc&) {
      ::_exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child took 256 MiB";
}

// A reader program that faults harms only its child: this process gets the
// reason and goes on, and the next workbook reads as ever.
TEST(ChildRun, AReaderThatFaultsHarmsOnlyTheChild) {
  const std::string dir = LINEFILTERS_TEST_DIR "/fuzz/workbook_corpus/";
  std::vector<TWorkbookSheet> sheets;
  std::string error;
  SetXlsReaderProgram(QUORIN_FAULTING_XLS_READER);
  EXPECT_FALSE(ReadWorkbook(dir + "words.xls", sheets, error));
  SetXlsReaderProgram(QUORIN_XLS_READER);
  EXPECT_EQ(error.rfind("The workbook " + dir +
                            "words.xls cannot be read: its reader ended with "
                            "signal 11",
                        0),
            0u)
      << error;
  EXPECT_TRUE(sheets.empty());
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

// A workbook that makes the library read past its stack: refused or faulting
// in the child, depending on the build, it is said and this process lives.
TEST(ChildRun, AWorkbookThatFaultsTheLibraryIsSaid) {
  const std::string path = LINEFILTERS_TEST_DIR "/fuzz/workbook_corpus/freexl_stack_overread.xls";
  std::vector<TWorkbookSheet> sheets;
  std::string error;
  EXPECT_FALSE(ReadWorkbook(path, sheets, error));
  EXPECT_EQ(error.rfind("The workbook " + path + " cannot be read", 0), 0u) << error;
}

}  // namespace
}  // namespace quorin
