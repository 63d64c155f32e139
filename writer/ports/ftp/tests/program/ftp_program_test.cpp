// The built writer with an FTP port ("D") on pyftpdlib, stopped and started
// again in the middle of a download: every line of the remote file reaches
// the store once and the file is deleted.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "common/testsupport/mail_peers.h"
#include "common/testsupport/test_support.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using quorin::testing::ModifiedNs;
using quorin::testing::ReadFile;
using quorin::testing::StoreFollower;
using quorin::testing::TempDir;
using quorin::testing::WaitStartedAgain;
using quorin::testing::WaitUntil;
using quorin::testing::WriteFile;
using quorin::testing::WriterProcess;

constexpr int kLines = 13312;

std::string LineText(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "line %05d of the alarm log, zone %03d", i, i % 977);
  return text;
}

// The remote file's lines in the store: how many are missing, how many
// came more than once.
struct Counts {
  int Lost = 0;
  int Twice = 0;
};
Counts CountLines(const std::vector<std::string>& stored) {
  std::map<std::string, int> seen;
  for (const std::string& line : stored)
    if (line.rfind("line ", 0) == 0) ++seen[line];
  Counts c;
  for (int i = 0; i < kLines; ++i) {
    const int n = seen[LineText(i)];
    if (n == 0) ++c.Lost;
    if (n > 1) c.Twice += n - 1;
  }
  return c;
}

struct Stop {
  const char* Name;
  int Signal;
  // The stop comes while the server holds the deletion back; otherwise as
  // soon as the first lines are stored.
  bool AtDeletion;
  // Lines that may come twice.
  int MaxTwice;
};

void PrintTo(const Stop& stop, std::ostream* os) {
  *os << stop.Name;
}

class WriterFtpPort : public ::testing::TestWithParam<Stop> {};

TEST_P(WriterFtpPort, AStopInTheMiddleRepeatsAndLosesNoLine) {
  const Stop& stop = GetParam();
  TempDir peerDir;
  const std::string root = peerDir.File("root/");
  fs::create_directories(root + "in");
  testing::PythonPeer ftp("ftp_peer.py", {"serve", root});
  ASSERT_NE(ftp.Port(), 0) << "python3-pyftpdlib missing?";

  TempDir dir;
  ASSERT_TRUE(testing::PreparePortChannel(
      dir, "<Serial1><V1>FTPCLIENT</V1><V2>Ftp</V2><V3/><V4/><V5>13,10</V5><V6>127.0.0.1</V6><V7>" +
               std::to_string(ftp.Port()) +
               "</V7><V8>alice</V8><V9>secret</V9><V10>in/alarms.txt</V10><V11/><V12>1</V12>"
               "<V13>D</V13><V14/><V15/></Serial1>"));
  StoreFollower store(dir.Path());
  std::string err;
  ASSERT_TRUE(store.Open(err)) << err;
  if (stop.AtDeletion) WriteFile(root + "HOLD.DELE", "");

  const int64_t prepared = ModifiedNs(dir.File("QUORIN.XML"));
  {
    WriterProcess first(dir.Path(), {}, "stderr1.txt");
    ASSERT_TRUE(WaitStartedAgain(dir, prepared)) << ReadFile(dir.File("stderr1.txt"));
    // Put in place whole, so no download sees half of it.
    std::string text;
    for (int i = 0; i < kLines; ++i) text += LineText(i) + "\r\n";
    WriteFile(root + "in/.alarms.tmp", text);
    fs::rename(root + "in/.alarms.tmp", root + "in/alarms.txt");
    if (stop.AtDeletion) {
      ASSERT_TRUE(
          WaitUntil([&] { return fs::exists(root + "SEEN.DELE"); }, std::chrono::seconds(30)));
      // The lines are stored before the file is deleted.
      store.WaitFor([] { return true; });
      EXPECT_EQ(CountLines(store.Lines).Lost, 0);
    } else {
      ASSERT_TRUE(store.WaitFor(
          [&] {
            for (const std::string& line : store.Lines)
              if (line.rfind("line ", 0) == 0) return true;
            return false;
          },
          std::chrono::seconds(30)));
    }
    first.Signal(stop.Signal);
    EXPECT_EQ(first.WaitExit(), stop.Signal == SIGKILL ? -1 : 0);
  }
  fs::remove(root + "HOLD.DELE");

  WriterProcess second(dir.Path(), {}, "stderr2.txt");
  ASSERT_TRUE(
      WaitUntil([&] { return !fs::exists(root + "in/alarms.txt"); }, std::chrono::seconds(30)))
      << ReadFile(dir.File("stderr2.txt"));
  // Every line is stored before the file goes.
  store.WaitFor([] { return true; });
  const Counts counts = CountLines(store.Lines);
  EXPECT_EQ(counts.Lost, 0);
  EXPECT_LE(counts.Twice, stop.MaxTwice);
  second.Signal(SIGTERM);
  EXPECT_EQ(second.WaitExit(), 0);
}

// A kill may come after the intake stored its last batch of lines (1,024)
// and before the port counted them.
constexpr int kLastBatch = 1024;

INSTANTIATE_TEST_SUITE_P(Stops, WriterFtpPort,
                         ::testing::Values(Stop{"TermAtDeletion", SIGTERM, true, 0},
                                           Stop{"KillAtDeletion", SIGKILL, true, 0},
                                           Stop{"TermWhileHandingOn", SIGTERM, false, 0},
                                           Stop{"KillWhileHandingOn", SIGKILL, false, kLastBatch}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace quorin
