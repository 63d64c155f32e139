// The built writer with a serial port on COM7, a socat pseudo-terminal pair:
// lines reach the store in order, when the peer goes away and comes back
// the port opens again and its lines follow, and SIGTERM stores the unended
// line the port has read and all the device holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/socat_pair.h"
#include "common/testsupport/test_support.h"
#include "store/quorin.h"
#include "writer/tests/kit/writer_process.h"

namespace quorin {
namespace {

using quorin::testing::ModifiedNs;
using quorin::testing::PrepareSerialChannel;
using quorin::testing::ReadFile;
using quorin::testing::SocatPair;
using quorin::testing::StoreFollower;
using quorin::testing::TempDir;
using quorin::testing::WaitStartedAgain;
using quorin::testing::WriterProcess;

bool WriteAll(int fd, const std::string& text) {
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The writer of a channel whose port "Pty" is COM7, one end of a socat pair;
// the test talks to the other end, "peer", and follows the store.
class WriterSerialPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PrepareSerialChannel(dir, 7));
    ASSERT_NO_FATAL_FAILURE(LinkCom7());
    const int64_t prepared = ModifiedNs(dir.File("QUORIN.XML"));
    writer = std::make_unique<WriterProcess>(dir.Path(), std::vector<std::string>{});
    ASSERT_TRUE(WaitStartedAgain(dir, prepared)) << ReadFile(dir.File("stderr.txt"));
    std::string err;
    ASSERT_TRUE(store.Open(err)) << err;
  }
  // COM7 points at socat's link, which goes with socat: while the peer is
  // away the port finds nothing and never falls back to a real /dev/ttyS6.
  virtual void LinkCom7() {
    ASSERT_EQ(::symlink(dir.File("pty").c_str(), dir.File("dev/COM7").c_str()), 0);
    ASSERT_TRUE(socat.Start()) << ReadFile(dir.File("socat.log"));
  }
  int OpenPeer() { return ::open(dir.File("peer").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }

  TempDir dir;
  SocatPair socat{dir.File("pty"), dir.File("peer"), dir.File("socat.log")};
  std::unique_ptr<WriterProcess> writer;
  StoreFollower store{dir.Path()};
};

TEST_F(WriterSerialPort, LinesInOrderAndTheReturningPeerIsHeardAgain) {
  int peer = OpenPeer();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(WriteAll(peer, "BEFORE 1\r\nBEFORE 2\r\n\r\nBEFORE 3\r\n"));
  ASSERT_TRUE(store.WaitForLines(3)) << ReadFile(dir.File("stderr.txt"));

  // The peer goes away: the port loses its device and stays closed while
  // COM7 leads nowhere.
  ::close(peer);
  socat.Stop();
  ASSERT_TRUE(socat.Start()) << ReadFile(dir.File("socat.log"));
  peer = OpenPeer();
  ASSERT_GE(peer, 0);
  // Waits in the new pseudo-terminal until the pump opens the port again.
  ASSERT_TRUE(WriteAll(peer, "AFTER 1\r\nAFTER 2\r\n"));
  EXPECT_TRUE(store.WaitForLines(5)) << ReadFile(dir.File("stderr.txt"));
  EXPECT_EQ(store.Lines,
            (std::vector<std::string>{"BEFORE 1", "BEFORE 2", "BEFORE 3", "AFTER 1", "AFTER 2"}));
  ::close(peer);
  writer->Signal(SIGTERM);
  EXPECT_EQ(writer->WaitExit(), 0);
  EXPECT_NE(ReadFile(dir.File("QUORIN.XML")).find("<V2>Pty</V2>"), std::string::npos);
}

TEST_F(WriterSerialPort, SigtermStoresTheUnendedLineTheDeviceSent) {
  const int peer = OpenPeer();
  ASSERT_GE(peer, 0);
  // One write: the port reads the unended line with the two before it.
  ASSERT_TRUE(WriteAll(peer, "ONE\r\nTWO\r\nTHR"));
  ASSERT_TRUE(store.WaitForLines(2)) << ReadFile(dir.File("stderr.txt"));
  writer->Signal(SIGTERM);
  EXPECT_EQ(writer->WaitExit(), 0);
  EXPECT_TRUE(store.WaitForLines(3));
  EXPECT_EQ(store.Lines, (std::vector<std::string>{"ONE", "TWO", "THR"}));
  ::close(peer);
}

// COM7 is a pseudo-terminal whose master side the test holds: what the test
// writes there is held by the port's device once the write returns.
class WriterOnPseudoTerminal : public WriterSerialPort {
 protected:
  void LinkCom7() override {
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    ASSERT_EQ(::symlink(name, dir.File("dev/COM7").c_str()), 0);
  }
  void TearDown() override {
    if (master >= 0) ::close(master);
  }
  int master = -1;
};

TEST_F(WriterOnPseudoTerminal, SigtermStoresAllTheDeviceHoldsNotOnlyWhatItCountsReadable) {
  ASSERT_TRUE(WriteAll(master, "OPEN\r\n"));
  ASSERT_TRUE(store.WaitForLines(1)) << ReadFile(dir.File("stderr.txt"));
  // 16 KB a line at a time, as a device sends, and the stop at once: the
  // pump, which polls five times a second, has read little or none of it,
  // and the device counts as readable only its line discipline's 4,095
  // bytes. A pseudo-terminal holds about 20 KB; a write it cannot take fails.
  ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
  std::vector<std::string> sent{"OPEN"};
  for (int i = 0; i < 250; ++i) {
    sent.push_back("HELD " + std::to_string(1000 + i) + std::string(53, '.'));
    ASSERT_TRUE(WriteAll(master, sent.back() + "\r\n")) << "line " << i;
  }
  sent.push_back("THE LAST, UNENDED");
  ASSERT_TRUE(WriteAll(master, sent.back()));
  writer->Signal(SIGTERM);
  EXPECT_EQ(writer->WaitExit(), 0);
  EXPECT_TRUE(store.WaitForLines(sent.size())) << store.Lines.size();
  ASSERT_EQ(store.Lines.size(), sent.size());
  EXPECT_EQ(store.Lines, sent);
}

}  // namespace
}  // namespace quorin
