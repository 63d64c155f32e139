// Every file that the writer, the reader or the relay opens at start, one
// at a time replaced by a FIFO that nobody writes: the built program either
// comes up (its start finished, a SIGTERM ends it at once) or ends with a
// message that names the file, within a deadline. None waits on the FIFO.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/mailspool.h"
#include "common/testsupport/child_process.h"
#include "common/testsupport/test_support.h"
#include "platform/titleregistry.h"
#include "reader/tests/reader_fixture.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::TempDir;

enum class Program { Writer, Reader, Relay };
enum class Outcome { Starts, EndsNamingIt };

struct StartFile {
  const char* Name;
  Program Runs;
  // The file, relative to the test's directory, that becomes a FIFO.
  const char* File;
  Outcome Expected;
};

// The channel of the writer and the reader lies in the test's directory;
// "other/" is a second channel the reader's settings register; the relay's
// base directory is the test's directory too.
const StartFile kStartFiles[] = {
    {"WriterSettingsDocument", Program::Writer, "QUORIN.XML", Outcome::EndsNamingIt},
    {"WriterDataFile", Program::Writer, "QUORIN.DAT", Outcome::EndsNamingIt},
    {"WriterPointerFile", Program::Writer, "QUORIN.PEK", Outcome::EndsNamingIt},
    {"WriterTestLines", Program::Writer, "QUODEMO.TXT", Outcome::Starts},
    {"WriterErrorLog", Program::Writer, "WRIERROR.TXT", Outcome::Starts},
    {"WriterWordTableXlsx", Program::Writer, "words.xlsx", Outcome::Starts},
    {"WriterWordTableXls", Program::Writer, "words.xls", Outcome::Starts},
    {"ReaderSettings", Program::Reader, "cfg/quorin/quorread.json", Outcome::Starts},
    {"ReaderSettingsDocument", Program::Reader, "QUORIN.XML", Outcome::EndsNamingIt},
    {"ReaderDataFile", Program::Reader, "QUORIN.DAT", Outcome::EndsNamingIt},
    {"ReaderPointerFile", Program::Reader, "QUORIN.PEK", Outcome::EndsNamingIt},
    {"ReaderWordInformation", Program::Reader, "WORDINFO.TXT", Outcome::Starts},
    {"ReaderHandOverFile", Program::Reader, "QUORREAD.UPI", Outcome::Starts},
    {"ReaderRegisteredChannelPointerFile", Program::Reader, "other/QUORIN.PEK", Outcome::Starts},
    {"ReaderRegisteredChannelDocument", Program::Reader, "other/QUORIN.XML", Outcome::Starts},
    {"RelayIni", Program::Relay, "QUORMAIL.INI", Outcome::Starts},
    {"RelaySpoolDirectory", Program::Relay, "OUT-MAIL", Outcome::Starts},
    {"RelaySpoolFile", Program::Relay, "OUT-MAIL/Email-1.TXT", Outcome::Starts},
};

// A file's text, or "" while it is missing or no regular file: never waits
// on a FIFO.
std::string ReadIfRegular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? testing::ReadFile(path)
                                                               : std::string();
}

class StartFilesTest : public ::testing::TestWithParam<StartFile> {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::mkdir(dir_.File("run").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir_.File("cfg").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir_.File("cfg/quorin").c_str(), 0700), 0);
  }

  // A small channel whose pre-filters replace words from a workbook and
  // whose reader's settings register a second channel.
  void PrepareChannels() {
    ASSERT_TRUE(testing::MakeChannel(dir_.Path(), 20, 10, 3));
    const std::string workbook =
        GetParam().Runs == Program::Writer && std::string(GetParam().File).rfind("words.", 0) == 0
            ? dir_.File(GetParam().File)
            : dir_.File("missing.xlsx");  // a note for WRIERROR.TXT at every start
    std::string xml = testing::ReadFile(dir_.File("QUORIN.XML"));
    const std::size_t end = xml.rfind("</QuorinRoot>");
    ASSERT_NE(end, std::string::npos) << xml;
    xml.insert(end,
               "<Filters2><PreFilters><Enabled>True</Enabled><TReplaceWordFilter>Replace words"
               "<FileName>" +
                   workbook + "</FileName></TReplaceWordFilter></PreFilters></Filters2>");
    testing::WriteFile(dir_.File("QUORIN.XML"), xml);
    testing::WriteFile(dir_.File("QUODEMO.TXT"), "A test line\r\n");
    testing::WriteFile(dir_.File("WORDINFO.TXT"), "R3;The third record\r\n");
    ASSERT_EQ(::mkdir(dir_.File("other").c_str(), 0755), 0);
    ASSERT_TRUE(testing::MakeChannel(dir_.File("other/"), 20, 10, 3));
    testing::WriteFile(dir_.File("cfg/quorin/quorread.json"),
                       "{\"QUORIN Setup 1\": {\"Channel name\": \"Other\", \"Base directory\": \"" +
                           dir_.File("other/") + "\"}}");
    ASSERT_EQ(::mkdir(dir_.File("OUT-MAIL").c_str(), 0755), 0);
    testing::WriteFile(dir_.File("QUORMAIL.INI"), "[General]\r\nRASTimeout=15\r\n");
  }

  void PutFifo(const std::string& path) {
    ::unlink(path.c_str());
    ::rmdir(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
  }

  ChildOptions ReaderOptions() {
    const std::string program = dir_.File("quorread");
    ::symlink(testing::BuiltProgram("reader/quorread").c_str(), program.c_str());
    ChildOptions o;
    o.Program = program;
    o.Args = {dir_.File("QUORIN.XML"), "/L"};
    o.Env = {"QT_QPA_PLATFORM=offscreen", "QUORIN_MESSAGE_ANSWER=ok",
             "XDG_RUNTIME_DIR=" + dir_.File("run"), "XDG_CONFIG_HOME=" + dir_.File("cfg")};
    o.StderrFile = dir_.File("stderr.txt");
    return o;
  }

  ChildOptions RelayOptions() {
    ChildOptions o;
    o.Program = testing::BuiltProgram("relay/quormail");
    o.Args = {dir_.Path()};
    o.Env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir_.File("run")};
    o.StderrFile = dir_.File("stderr.txt");
    return o;
  }

  // Whether the program's start has finished.
  bool Started(Program program) {
    switch (program) {
      case Program::Writer:
        // The start ends with the whole document saved.
        return ReadIfRegular(dir_.File("QUORIN.XML")).find("<Scheduler") != std::string::npos;
      case Program::Reader:
        // The channel's view starts with its settings key.
        return ReadIfRegular(dir_.File("cfg/quorin/quorread.json"))
                   .find("\"" + dir_.Path() + "\"") != std::string::npos;
      case Program::Relay:
        // The relay's window is registered once its start has read its files.
        return MakeTitleRegistry(dir_.File("run/quorin/"))
                   ->FindWindowByTitle(mailspool::RelayTitleFor(dir_.Path())) != 0;
    }
    return false;
  }

  TempDir dir_;
};

TEST_P(StartFilesTest, AFifoInItsPlaceIsNeverWaitedOn) {
  const StartFile& c = GetParam();
  PrepareChannels();
  PutFifo(dir_.File(c.File));
  std::unique_ptr<testing::WriterProcess> writer;
  std::unique_ptr<ChildProcess> other;
  std::function<std::optional<int>(std::chrono::milliseconds)> waitExit;
  std::function<void(int)> signal;
  if (c.Runs == Program::Writer) {
    writer = std::make_unique<testing::WriterProcess>(dir_.Path(), std::vector<std::string>{},
                                                      "stderr.txt");
    waitExit = [&](std::chrono::milliseconds t) { return writer->WaitExit(t); };
    signal = [&](int s) { writer->Signal(s); };
  } else {
    other = std::make_unique<ChildProcess>(c.Runs == Program::Reader ? ReaderOptions()
                                                                     : RelayOptions());
    ASSERT_TRUE(other->Started()) << other->SpawnError();
    waitExit = [&](std::chrono::milliseconds t) { return other->WaitExit(t); };
    signal = [&](int s) { other->Kill(s); };
  }
  std::optional<int> exit;
  const bool settled = testing::WaitUntil(
      [&] { return (exit = waitExit(0ms)).has_value() || Started(c.Runs); }, 60s, 20ms);
  const std::string err = ReadIfRegular(dir_.File("stderr.txt"));
  ASSERT_TRUE(settled) << "neither started nor ended: " << err;
  if (c.Expected == Outcome::EndsNamingIt) {
    ASSERT_TRUE(exit.has_value() || (exit = waitExit(30s)).has_value()) << err;
    EXPECT_EQ(exit, 1);
    const std::string said = ReadIfRegular(dir_.File("stderr.txt"));
    EXPECT_NE(said.find(dir_.File(c.File) + ": not a regular file"), std::string::npos) << said;
    return;
  }
  ASSERT_FALSE(exit.has_value()) << "ended with " << *exit << ": " << err;
  signal(SIGTERM);
  EXPECT_EQ(waitExit(30s), 0) << ReadIfRegular(dir_.File("stderr.txt"));
  if (c.Runs == Program::Writer && std::string(c.File).rfind("words.", 0) == 0) {
    const std::string log = ReadIfRegular(dir_.File("WRIERROR.TXT"));
    EXPECT_NE(log.find("not a regular file"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFileOpenedAtStart, StartFilesTest, ::testing::ValuesIn(kStartFiles),
                         [](const ::testing::TestParamInfo<StartFile>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace quorin
