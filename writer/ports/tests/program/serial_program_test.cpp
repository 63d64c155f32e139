// The built writer with a serial port on COM7, a socat pseudo-terminal pair:
// lines reach the store in order, and when the peer goes away and comes back
// the port opens again and its lines follow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/testsupport/test_support.h"
#include "store/quorin.h"
#include "writer/ports/tests/socat_pair.h"
#include "writer/tests/ui/writer_process.h"

namespace quorin {
namespace {

using quorin::testing::ReadFile;
using quorin::testing::SocatPair;
using quorin::testing::TempDir;
using quorin::testing::WaitUntil;
using quorin::testing::WriteFile;
using quorin::testing::WriterProcess;

int64_t ModifiedNs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

bool WriteAll(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

TEST(WriterSerialPort, LinesInOrderAndTheReturningPeerIsHeardAgain) {
  TempDir dir;
  {
    WriterProcess first(dir.Path(), {});
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile(dir.File("QUORIN.XML")).find("<Scheduler") != std::string::npos; },
        std::chrono::seconds(30)))
        << ReadFile(dir.File("stderr.txt"));
    first.Signal(SIGTERM);
    ASSERT_EQ(first.WaitExit(), 0);
  }
  std::string xmlText = ReadFile(dir.File("QUORIN.XML"));
  const std::size_t from = xmlText.find("<Serial");
  const std::size_t to = xmlText.find("</Serial>");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  xmlText.replace(from, to + 9 - from,
                  "<Serial><Format>2</Format><Serial1><V1>SERIAL</V1><V2>Pty</V2><V3/><V4/>"
                  "<V5>13,10</V5><V6>7</V6><V7>9600</V7><V8>None</V8><V9>8</V9><V10>1</V10>"
                  "<V11>Disabled</V11><V12>Disabled</V12><V13>Enabled</V13><V14>Disabled</V14>"
                  "<V15>Enabled</V15></Serial1></Serial>");
  WriteFile(dir.File("QUORIN.XML"), xmlText);
  // COM7 points at socat's link, which goes with socat: while the peer is
  // away the port finds nothing and never falls back to a real /dev/ttyS6.
  ASSERT_EQ(::mkdir(dir.File("dev").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.File("pty").c_str(), dir.File("dev/COM7").c_str()), 0);
  SocatPair socat(dir.File("pty"), dir.File("peer"), dir.File("socat.log"));
  ASSERT_TRUE(socat.Start()) << ReadFile(dir.File("socat.log"));

  const int64_t prepared = ModifiedNs(dir.File("QUORIN.XML"));
  WriterProcess writer(dir.Path(), {});
  ASSERT_TRUE(WaitUntil([&] { return ModifiedNs(dir.File("QUORIN.XML")) != prepared; },
                        std::chrono::seconds(30)))
      << ReadFile(dir.File("stderr.txt"));
  TQuorin reader;
  reader.Setup(1, dir.Path(), "", 0, 0);
  std::string err;
  ASSERT_TRUE(reader.Open(false, true, err)) << err;
  std::vector<std::string> got;
  reader.OnTrueLine = [&](TQuorin&, int64_t, const std::string& text, TDateTime, uint8_t, uint8_t) {
    got.push_back(text);
  };
  const auto storedAtLeast = [&](std::size_t n) {
    return WaitUntil(
        [&] {
          reader.Follow();
          return got.size() >= n;
        },
        std::chrono::seconds(20));
  };

  int peer = ::open(dir.File("peer").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(WriteAll(peer, "BEFORE 1\r\nBEFORE 2\r\n\r\nBEFORE 3\r\n"));
  ASSERT_TRUE(storedAtLeast(3)) << ReadFile(dir.File("stderr.txt"));

  // The peer goes away: the port loses its device and stays closed while
  // COM7 leads nowhere.
  ::close(peer);
  socat.Stop();
  ASSERT_TRUE(socat.Start()) << ReadFile(dir.File("socat.log"));
  peer = ::open(dir.File("peer").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  // Waits in the new pseudo-terminal until the pump opens the port again.
  ASSERT_TRUE(WriteAll(peer, "AFTER 1\r\nAFTER 2\r\n"));
  EXPECT_TRUE(storedAtLeast(5)) << ReadFile(dir.File("stderr.txt"));
  EXPECT_EQ(got,
            (std::vector<std::string>{"BEFORE 1", "BEFORE 2", "BEFORE 3", "AFTER 1", "AFTER 2"}));
  ::close(peer);
  writer.Signal(SIGTERM);
  EXPECT_EQ(writer.WaitExit(), 0);
}

}  // namespace
}  // namespace quorin
