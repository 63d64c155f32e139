/*
 * Runs the built writer as a child process inside a channel directory and gives tests the waits
 * and the store view that go with it. WriterOptions links the program into the directory and sets
 * an environment that keeps the writer offscreen, answers its message boxes and keeps its runtime
 * directory in the channel. PreparePortChannel runs one writer to create QUORIN.XML, stops it,
 * then splices a new Serial element into the file. That must happen before the writer that uses
 * those ports is started. StoreFollower reads the channel's store beside the running writer and
 * polls it through WaitFor, filling parallel vectors from its line callback.
 */
#include "writer/tests/kit/writer_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorin::testing {
namespace {

ChildOptions WriterOptions(const std::string& channelDir, const std::vector<std::string>& args,
                           const std::string& stderrName) {
  // channelDir is joined without a separator, so it must already end with one. The results of
  // symlink and mkdir are ignored, so a second writer in the same channel reuses the existing link
  // and directory.
  const std::string program = channelDir + "quorin";
  ::symlink(BuiltProgram("writer/quorin").c_str(), program.c_str());
  // The per-user window registry stays inside the test's directory.
  ::mkdir((channelDir + ".run").c_str(), 0700);
  ChildOptions o;
  o.Program = program;
  o.Args = args;
  o.Env = {"QT_QPA_PLATFORM=offscreen", "QUORIN_MESSAGE_ANSWER=ok",
           "XDG_RUNTIME_DIR=" + channelDir + ".run"};
  o.StderrFile = channelDir + stderrName;
  return o;
}

}  // namespace

WriterProcess::WriterProcess(const std::string& channelDir, const std::vector<std::string>& args,
                             const std::string& stderrName)
    : process_(WriterOptions(channelDir, args, stderrName)) {}

int64_t ModifiedNs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  // The seconds are widened to int64_t before the multiply, so 2 s plus 5 ns gives 2000000005.
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

bool WaitStarted(const TempDir& dir) {
  // Scheduler is the last root child of a new document in kNewDocumentOrder, so finding it means
  // the file was written through to its end.
  return WaitUntil(
      [&] { return ReadFile(dir.File("QUORIN.XML")).find("<Scheduler") != std::string::npos; },
      std::chrono::seconds(30));
}

bool WaitStartedAgain(const TempDir& dir, int64_t before) {
  // Any value other than `before` ends the wait, including -1 when the file is missing.
  return WaitUntil([&] { return ModifiedNs(dir.File("QUORIN.XML")) != before; },
                   std::chrono::seconds(30));
}

::testing::AssertionResult PreparePortChannel(const TempDir& dir, const std::string& portsXml) {
  {
    // The scope kills and reaps this writer before the file is edited, so it cannot write
    // QUORIN.XML over the splice.
    WriterProcess first(dir.Path(), {});
    if (!WaitStarted(dir))
      return ::testing::AssertionFailure() << "no start: " << ReadFile(dir.File("stderr.txt"));
    first.Signal(SIGTERM);
    // WaitExit returns an optional, so a timeout (nullopt) and a death by signal (-1) both count
    // as failure here.
    if (first.WaitExit() != 0) return ::testing::AssertionFailure() << "first run did not end";
  }
  std::string xmlText = ReadFile(dir.File("QUORIN.XML"));
  const std::size_t from = xmlText.find("<Serial");
  const std::size_t to = xmlText.find("</Serial>");
  if (from == std::string::npos || to == std::string::npos)
    return ::testing::AssertionFailure() << "no Serial element: " << xmlText;
  // The 9 is the length of "</Serial>". With from=100 and to=150, characters 100 to 158 are
  // replaced. A self-closed Serial element has no closing tag and is reported as missing.
  xmlText.replace(from, to + 9 - from, "<Serial><Format>2</Format>" + portsXml + "</Serial>");
  WriteFile(dir.File("QUORIN.XML"), xmlText);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PrepareSerialChannel(const TempDir& dir, int comNo) {
  auto prepared =
      PreparePortChannel(dir, "<Serial1><V1>SERIAL</V1><V2>Pty</V2><V3/><V4/><V5>13,10</V5><V6>" +
                                  std::to_string(comNo) +
                                  "</V6><V7>9600</V7><V8>None</V8><V9>8</V9><V10>1</V10>"
                                  "<V11>Disabled</V11><V12>Disabled</V12><V13>Enabled</V13>"
                                  "<V14>Disabled</V14><V15>Enabled</V15></Serial1>");
  if (!prepared) return prepared;
  // dev/ is made only after the splice. mkdir fails when it already exists, so one directory can
  // be prepared only once.
  if (::mkdir(dir.File("dev").c_str(), 0755) != 0)
    return ::testing::AssertionFailure() << "cannot make dev/";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PrepareDropChannel(const TempDir& dir, int blockSize, int intervalMs,
                                              int blockDelayMs) {
  // drop/ is made before the writer's first run, and its path with the trailing slash goes into
  // V6.
  if (::mkdir(dir.File("drop").c_str(), 0755) != 0)
    return ::testing::AssertionFailure() << "cannot make drop/";
  return PreparePortChannel(dir,
                            "<Serial1><V1>TEXTFILE</V1><V2>Drop</V2><V3/><V4/><V5>13,10</V5>"
                            "<V6>" +
                                dir.File("drop/") + "</V6><V7>" + std::to_string(blockSize) +
                                "</V7><V8>" + std::to_string(blockDelayMs) + "</V8><V9>" +
                                std::to_string(intervalMs) +
                                "</V9><V10>D</V10><V11>0</V11><V12/><V13/><V14/><V15/>"
                                "</Serial1>");
}

StoreFollower::StoreFollower(const std::string& channelDir) {
  // Setup only configures the reader. Records are read only after Open succeeds.
  reader_.Setup(1, channelDir, "", 0, 0);
  // All three vectors are appended in the same call, so index i in Lines, ColorNos and Bits refers
  // to the same record.
  reader_.OnTrueLine = [this](TQuorin&, int64_t, const std::string& text, TDateTime,
                              uint8_t colorNo, uint8_t bits) {
    Lines.push_back(text);
    ColorNos.push_back(colorNo);
    Bits.push_back(bits);
  };
}

bool StoreFollower::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&] {
        // Follow runs before every check, so done sees the lines the callback collected since the
        // previous poll.
        reader_.Follow();
        return done();
      },
      timeout);
}

bool StoreFollower::WaitForLines(std::size_t n, std::chrono::milliseconds timeout) {
  return WaitFor([&] { return Lines.size() >= n; }, timeout);
}

int StoreFollower::Find(const std::string& text) const {
  // The scan returns the first match, so a repeated text gives the earliest index.
  for (std::size_t i = 0; i < Lines.size(); ++i)
    if (Lines[i] == text) return static_cast<int>(i);
  return -1;
}

}  // namespace quorin::testing
