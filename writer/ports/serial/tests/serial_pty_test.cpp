// A serial port on a socat pseudo-terminal pair, end to end: the Serial
// element of QUORIN.XML, the manager, the pump, lines through the line
// event, queued output, and reopening after the peer went away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/testsupport/socat_pair.h"
#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"
#include "writer/ports/dataiothread.h"
#include "writer/ports/serial/sericomport.h"
#include "writer/ports/serial/tests/serial_context.h"
#include "writer/ports/serimanager.h"
#include "writer/ports/tests/fake_port.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using quorin::testing::SocatPair;
using quorin::testing::TempDir;
using quorin::testing::WaitUntil;

int OpenPeer(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct termios t {};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

const char kSerialElement[] =
    "<Serial><Format>2</Format><Serial1><V1>SERIAL</V1><V2>Pty</V2><V3/><V4/><V5>13,10</V5>"
    "<V6>7</V6><V7>9600</V7><V8>None</V8><V9>8</V9><V10>1</V10><V11>Disabled</V11>"
    "<V12>Disabled</V12><V13>Enabled</V13><V14>Disabled</V14><V15>Enabled</V15></Serial1>"
    "</Serial>";

class SerialOverSocat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir.File("dev").c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.File("b").c_str(), dir.File("dev/COM7").c_str()), 0);
    ASSERT_TRUE(socat.Start()) << quorin::testing::ReadFile(dir.File("socat.log"));
    pugi::xml_document doc;
    std::string err;
    ASSERT_TRUE(xml::LoadFromString(doc, kSerialElement, err)) << err;
    ASSERT_TRUE(manager.LoadFromXml(xml::Child(doc, "Serial"), err)) << err;
    manager.Renumber();
    manager.SetLineHandler(
        [this](TSerI* sender, int32_t port, bool, const std::string& line, int32_t) {
          std::lock_guard<std::mutex> lock(mutex);
          lines.push_back(line);
          channels.push_back(sender->SerINo());
          ports.push_back(port);
        });
  }

  std::size_t LineCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines.size();
  }
  void Send(int fd, const std::string& text) {
    std::size_t done = 0;
    ASSERT_TRUE(WaitUntil([&] {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      return done == text.size();
    }));
  }
  std::string ReadUntil(int fd, const std::string& wanted) {
    std::string got;
    WaitUntil([&] {
      char buf[1024];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      return got.find(wanted) != std::string::npos;
    });
    return got;
  }

  TempDir dir;
  SocatPair socat{dir.File("a"), dir.File("b"), dir.File("socat.log")};
  TSerIManager manager{testing::SerialContext(dir.Path())};
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<int32_t> channels, ports;
};

TEST_F(SerialOverSocat, LinesInOrderOutputOutAndReopenAfterThePeerReturns) {
  auto pump = TDataIOThread::Start(manager, TDataIOOptions{20ms, 5, 100ms});
  auto& port = dynamic_cast<TSerIComport&>(*manager.Channels(0));
  ASSERT_TRUE(WaitUntil([&] { return port.IsOpen(); })) << port.Status();

  const int peer = OpenPeer(dir.File("a"));
  ASSERT_GE(peer, 0);
  std::string burst;
  for (int i = 0; i < 300; ++i) burst += "line " + std::to_string(i) + " \xe5\xe9\r\n";
  Send(peer, burst);
  ASSERT_TRUE(WaitUntil([&] { return LineCount() == 300; })) << LineCount();
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(lines[i], "line " + std::to_string(i) + " \xe5\xe9");
    EXPECT_EQ(channels.front(), 0);
    EXPECT_EQ(ports.front(), 7);
  }

  EXPECT_TRUE(pump->QueueWrite("reply one\r\n", 0));
  EXPECT_TRUE(pump->QueueWrite("reply two\r\n", 0));
  EXPECT_EQ(ReadUntil(peer, "reply two\r\n"), "reply one\r\nreply two\r\n");
  ::close(peer);

  // dev/COM7 stays, pointing at socat's link, which goes with socat: the
  // port never falls back to a real /dev/ttyS6 meanwhile.
  socat.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !port.IsOpen(); }));
  const std::string status = port.Status();
  EXPECT_TRUE(status.starts_with("Device lost: ") || status.starts_with("Open failed: ")) << status;
  EXPECT_EQ(port.OpenCount(), 1);

  EXPECT_EQ(port.Comport.DevicePath(), dir.File("dev/COM7"));
  ASSERT_TRUE(socat.Start());
  ASSERT_TRUE(WaitUntil([&] { return port.IsOpen() && port.OpenCount() == 2; })) << port.Status();
  const int again = OpenPeer(dir.File("a"));
  ASSERT_GE(again, 0);
  Send(again, "back again\r\n");
  ASSERT_TRUE(WaitUntil([&] { return LineCount() == 301; }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(lines.back(), "back again");
  }
  ::close(again);
  pump->Stop();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Status(), "Closed");
}

}  // namespace
}  // namespace quorin
