// The serial component and the serial port on real pseudo-terminals: the
// test holds the master side, the port opens the slave through
// <DataDir>dev/COM7.
#include "writer/ports/serial/comport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/testsupport/test_support.h"
#include "writer/ports/serial/comport_termios.h"
#include "writer/ports/serial/sericomport.h"
#include "writer/ports/serial/tests/serial_context.h"
#include "writer/ports/tests/fake_port.h"

namespace quorin {
namespace {

using quorin::testing::TempDir;
using quorin::testing::WaitUntil;

// Tests TComport and TSerIComport on real pseudo-terminals. Each PtyPort test gets a fresh pty
// pair and a temporary data directory whose dev/COM7 links to the slave, so a port with that data
// directory opens the slave by its COM number while the test reads and writes the master side.
// LineSettings.FrameTable checks MakeLineSettings on a bare termios struct; the device tests open
// the port and read the result back with tcgetattr or ioctl. The serial port tests build a
// TSerIComport through CreateSerialPort from a configuration list and call Open, Poll, WriteData
// and Close in turn as the pump would, collecting finished lines through OnLineStr.
class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    slaveName = name;
    ASSERT_EQ(mkdir(dir.File("dev").c_str(), 0755), 0);
    ASSERT_EQ(symlink(slaveName.c_str(), dir.File("dev/COM7").c_str()), 0);
  }
  void TearDown() override {
    // master is -1 here when a test closed it itself to make the device go away.
    if (master >= 0) ::close(master);
  }
  // Appends whatever each read returns until at least want bytes have come, since output may reach
  // the master in pieces.
  std::string ReadMaster(std::size_t want) {
    std::string got;
    WaitUntil([&] {
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      return got.size() >= want;
    });
    return got;
  }
  void WriteMaster(const std::string& s) {
    // A short write fails here; the fatal failure only leaves this helper, so callers that must
    // stop wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  TempDir dir;
  int master = -1;
  std::string slaveName;
};

// got starts at -1 and lost at true so the first read, with nothing sent yet, proves ReadBuf sets
// both and returns at once with 0 bytes.
TEST_F(PtyPort, OpensThroughTheLinkAndReadsWithoutWaiting) {
  TComport c(dir.Path());
  c.SetPort(7);
  EXPECT_EQ(c.DevicePath(), dir.File("dev/COM7"));
  std::string err;
  ASSERT_TRUE(c.Open(-1, -1, err)) << err;
  char buf[64];
  int32_t got = -1;
  bool lost = true;
  EXPECT_TRUE(c.ReadBuf(buf, sizeof buf, got, lost, err));
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(lost);
  WriteMaster("hello\r\n");
  std::string all;
  EXPECT_TRUE(WaitUntil([&] {
    c.ReadBuf(buf, sizeof buf, got, lost, err);
    all.append(buf, static_cast<std::size_t>(got));
    return all.size() >= 7;
  }));
  EXPECT_EQ(all, "hello\r\n");
}

// size, parityBits and speed are what c_cflag's CSIZE bits, its parity bits and the output speed
// must be afterwards.
struct FrameCase {
  int bits;
  TParities parity;
  TStopBits stop;
  bool cts;
  int32_t baud;
  tcflag_t size, parityBits;
  speed_t speed;
};

// The last row's 250000 is no standard rate, so MakeLineSettings leaves B38400 for it; mark parity
// is PARENB, PARODD and CMSPAR together, space parity PARENB and CMSPAR.
const FrameCase kFrames[] = {
    {8, pNoParity, sOneStopBit, false, 9600, CS8, 0, B9600},
    {7, pEvenParity, sTwoStopBits, true, 19200, CS7, PARENB, B19200},
    {5, pOddParity, sOneStopBit, false, 115200, CS5, PARENB | PARODD, B115200},
    {5, pNoParity, sOne5StopBits, false, 1200, CS5, 0, B1200},
    {6, pMarkParity, sOneStopBit, false, 300, CS6, PARENB | PARODD | CMSPAR, B300},
    {8, pSpaceParity, sOneStopBit, false, 4000000, CS8, PARENB | CMSPAR, B4000000},
    {8, pNoParity, sOneStopBit, false, 250000, CS8, 0, B38400},
};

// SetPort and SetBaud only take effect while closed, so this is called before Open.
void Frame(TComport& c, const FrameCase& k) {
  c.SetBits(k.bits);
  c.Parity = k.parity;
  c.StopBits = k.stop;
  c.OutCTSFlowControl = k.cts;
  c.SetPort(7);
  c.SetBaud(k.baud);
}

// The struct starts with canonical mode, echo, XON, CR mapping, output processing and 8E2 set, so
// the checks show MakeLineSettings clears them; VMIN and VTIME of 0 make reads return at once.
TEST(LineSettings, FrameTable) {
  for (const FrameCase& k : kFrames) {
    SCOPED_TRACE(k.baud);
    struct termios t {};
    t.c_iflag = IXON | ICRNL;
    t.c_lflag = ICANON | ECHO;
    t.c_oflag = OPOST;
    t.c_cflag = CS8 | PARENB | CSTOPB;
    TComport c("");
    Frame(c, k);
    EXPECT_EQ(UnsupportedSetting(c), "");
    MakeLineSettings(c, t);
    EXPECT_EQ(t.c_cflag & CSIZE, k.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), k.parityBits);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, k.stop != sOneStopBit);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, k.cts);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(cfgetospeed(&t), k.speed);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

TEST_F(PtyPort, LineSettingsReachTheDevice) {
  // A pseudo-terminal keeps stop bits, handshake and speed (it forces 8N1).
  for (const FrameCase& k : kFrames) {
    SCOPED_TRACE(k.baud);
    TComport c(dir.Path());
    Frame(c, k);
    std::string err;
    ASSERT_TRUE(c.Open(-1, -1, err)) << err;
    struct termios t {};
    ASSERT_EQ(tcgetattr(c.Handle(), &t), 0);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, k.stop != sOneStopBit);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, k.cts);
    // The B38400 row is opened at its exact rate afterwards, so its read-back speed is not
    // compared.
    if (k.speed != B38400) {
      EXPECT_EQ(cfgetospeed(&t), k.speed);
    }
    EXPECT_EQ(t.c_lflag & ICANON, 0u);
  }
}

// 250000 takes the SetCustomBaudRate path, which a pseudo-terminal accepts.
TEST_F(PtyPort, NonStandardBaudRateOpens) {
  TComport c(dir.Path());
  std::string err;
  EXPECT_TRUE(c.Open(7, 250000, err)) << err;
}

// Each case changes one setting from the defaults; the open must refuse with text prefixed by the
// COM name and leave the port closed.
TEST_F(PtyPort, SettingsLinuxCannotMakeFailTheOpen) {
  struct Case {
    std::function<void(TComport&)> set;
    const char* text;
  } cases[] = {
      {[](TComport& c) { c.SetBits(4); }, "COM7: 4 data bits are not available on Linux"},
      {[](TComport& c) { c.StopBits = sOne5StopBits; }, "COM7: 1.5 stop bits need 5 data bits"},
      {[](TComport& c) {
         c.SetBits(5);
         c.StopBits = sTwoStopBits;
       },
       "COM7: 2 stop bits are not available with 5 data bits"},
      {[](TComport& c) { c.OutDSRFlowControl = true; },
       "COM7: DSR output flow control is not available on Linux"},
      {[](TComport& c) { c.DSRSensitivity = true; },
       "COM7: DSR sensitivity is not available on Linux"},
      {[](TComport& c) { c.DTRMode = dtr_Handshake; },
       "COM7: DTR handshake is not available on Linux"},
      {[](TComport& c) { c.SetBaud(-5); }, "COM7: illegal baud rate -5"},
      {[](TComport& c) { c.SetBaud(0); }, "COM7: illegal baud rate 0"},
  };
  for (const Case& k : cases) {
    TComport c(dir.Path());
    c.SetPort(7);
    k.set(c);
    std::string err;
    EXPECT_FALSE(c.Open(-1, -1, err));
    EXPECT_EQ(err, k.text);
    EXPECT_FALSE(c.IsOpen());
  }
  // RS-485 RTS toggling needs a driver that has it; a pseudo-terminal has not.
  TComport c(dir.Path());
  // This refusal comes from the device's own ioctl, after the settings check passed, so only the
  // start of its text is compared.
  c.RTSMode = rts_Toggle;
  std::string err;
  EXPECT_FALSE(c.Open(7, -1, err));
  EXPECT_NE(err.find("RTS toggle"), std::string::npos) << err;
  EXPECT_FALSE(c.IsOpen());
}

// COM5 is a link to nothing, so the open fails with the system's text; COM6 exists but is a plain
// file, so it is refused as no terminal.
TEST_F(PtyPort, MissingDeviceOrNoTerminal) {
  ASSERT_EQ(symlink(dir.File("nothing").c_str(), dir.File("dev/COM5").c_str()), 0);
  quorin::testing::WriteFile(dir.File("dev/COM6"), "plain file");
  TComport c(dir.Path());
  std::string err;
  EXPECT_FALSE(c.Open(5, -1, err));
  EXPECT_EQ(err, dir.File("dev/COM5") + ": No such file or directory");
  EXPECT_FALSE(c.Open(6, -1, err));
  EXPECT_EQ(err, dir.File("dev/COM6") + ": not a terminal device");
  EXPECT_FALSE(c.IsOpen());
  c.SetPort(99);
  // Without a link in dev, COM n maps to /dev/ttyS<n-1>: 99 gives ttyS98.
  EXPECT_EQ(c.DevicePath(), "/dev/ttyS98");
}

// The exclusive flag is set on open and cleared at close, so another opener of the slave sees 0
// after the port lets go.
TEST_F(PtyPort, ExclusiveWhileOpenOnly) {
  TComport c(dir.Path());
  std::string err;
  ASSERT_TRUE(c.Open(7, -1, err)) << err;
  int exclusive = 0;
  ASSERT_EQ(ioctl(c.Handle(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  c.Close();
  const int fd = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  ::close(fd);
}

TEST_F(PtyPort, OneDeviceHasOneOwnerEvenForRoot) {
  TComport first(dir.Path());
  TComport second(dir.Path());
  std::string err;
  ASSERT_TRUE(first.Open(7, -1, err)) << err;
  // As root TIOCEXCL lets the second open through; the lock does not.
  EXPECT_FALSE(second.Open(7, -1, err));
  EXPECT_EQ(err, dir.File("dev/COM7") + ": in use");
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  EXPECT_TRUE(second.Open(7, -1, err)) << err;

  // The sixth and seventh entries hold port 7 and baud 9600, the two lines CreateSerialPort reads
  // first.
  TConfigList config = {"SERIAL", "S", "", "", "", "7", "9600", "", "", "", "", "", "", "", ""};
  auto port = CreateSerialPort(config, testing::SerialContext(dir.Path()), err);
  port->Open(err);
  // DoOpen reports failure through the status and IsOpen, not its return value, so both are
  // checked.
  EXPECT_FALSE(port->IsOpen());
  EXPECT_EQ(port->Status(), "Open failed: " + dir.File("dev/COM7") + ": in use");
}

TEST_F(PtyPort, OutputThatGaveUpIsDroppedAtClose) {
  // A second handle on the line sees its output queue.
  const int watcher = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(watcher, 0);
  TComport c(dir.Path());
  c.WriteTimeoutMs = 50;
  std::string err;
  ASSERT_TRUE(c.Open(7, -1, err)) << err;
  const std::string big(4 << 20, 'x');
  int32_t written = 0;
  // 4 MiB is more than the pseudo-terminal holds, so the write gives up after 50 ms with output
  // still queued.
  EXPECT_FALSE(c.WriteBuf(big.data(), static_cast<int32_t>(big.size()), written, err));
  c.Close();
  // Non-blocking, so the drain loop below ends once the master has nothing left.
  ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
  char buf[65536];
  ssize_t pending = 0;
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) pending += n;
  // What the master side's own 4 KiB read buffer took is past the line's
  // reach; the rest (about 15 KB on a pseudo-terminal) must be gone.
  EXPECT_LT(pending, 4096) << "output held at close was not dropped";
  ::close(watcher);
}

// A second Open on an open port returns true without moving to port 8 or 19200, and the setters
// are ignored until Close.
TEST_F(PtyPort, OpeningAnOpenPortChangesNothing) {
  TComport c(dir.Path());
  std::string err;
  ASSERT_TRUE(c.Open(7, 9600, err));
  EXPECT_TRUE(c.Open(8, 19200, err));
  c.SetPort(9);
  c.SetBaud(1200);
  EXPECT_EQ(c.Port(), 7);
  EXPECT_EQ(c.Baud(), 9600);
  c.Close();
  c.SetBaud(1200);
  EXPECT_EQ(c.Baud(), 1200);
}

TEST_F(PtyPort, WriteGivesUpAfterTheBoundedWait) {
  TComport c(dir.Path());
  c.WriteTimeoutMs = 100;
  std::string err;
  ASSERT_TRUE(c.Open(7, -1, err));
  const std::string big(4 << 20, 'x');  // more than a pseudo-terminal holds
  int32_t written = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.WriteBuf(big.data(), static_cast<int32_t>(big.size()), written, err));
  // Three seconds is a generous bound on a 100 ms write wait; a write without the bound would
  // never finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<int32_t>(big.size()));
  EXPECT_EQ(err, "write timed out");
}

// The first write waits the full 300 ms and sets heldUntil_; the 20 writes after it fall inside
// that window and take only what fits at once.
TEST_F(PtyPort, AHeldDeviceCostsOneWaitNotOnePerWrite) {
  TConfigList config = {"SERIAL", "S", "", "", "", "7", "9600", "", "", "", "", "", "", "", ""};
  std::string err;
  auto created = CreateSerialPort(config, testing::SerialContext(dir.Path()), err);
  TSerIComport& port = dynamic_cast<TSerIComport&>(*created);
  port.Comport.WriteTimeoutMs = 300;
  port.Open(err);
  ASSERT_TRUE(port.IsOpen()) << port.Status();
  const std::string big(4 << 20, 'z');
  const auto start = std::chrono::steady_clock::now();
  port.WriteData(big.data(), static_cast<int32_t>(big.size()));
  for (int i = 0; i < 20; ++i) port.WriteData("queued line\r\n", 13);
  const auto took = std::chrono::steady_clock::now() - start;
  // One wait per entry would take over six seconds.
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  // Every byte given to WriteData is counted either as sent or as lost.
  EXPECT_EQ(port.TxBytes() + port.TxLostBytes(), static_cast<int64_t>(big.size() + 20 * 13));
}

TEST_F(PtyPort, CloseHandsOnAllTheDeviceHoldsNotOnlyWhatItCountsReadable) {
  TConfigList config = {"SERIAL", "S", "", "", "", "7", "9600", "", "", "", "", "", "", "", ""};
  std::string err;
  auto created = CreateSerialPort(config, testing::SerialContext(dir.Path()), err);
  TSerIComport& port = dynamic_cast<TSerIComport&>(*created);
  std::vector<std::string> lines;
  port.OnLineStr = [&](TSerI*, int32_t, bool, const std::string& line, int32_t) {
    lines.push_back(line);
  };
  port.Open(err);
  ASSERT_TRUE(port.IsOpen()) << port.Status();

  // Sent a line at a time, as a device does: 16 KB, of which the device
  // counts as readable only what its line discipline holds (4,095 bytes).
  // A pseudo-terminal holds about 20 KB; a write it cannot take fails.
  ASSERT_EQ(::fcntl(master, F_SETFL, O_NONBLOCK), 0);
  std::vector<std::string> sent;
  for (int i = 0; i < 250; ++i) {
    // Each line is 10 + 4 + 48 = 62 characters plus CR LF, 64 bytes: 250 lines make 16,000 bytes.
    sent.push_back("held line " + std::to_string(1000 + i) + std::string(48, 'x'));
    ASSERT_NO_FATAL_FAILURE(WriteMaster(sent.back() + "\r\n")) << "line " << i;
  }
  // Having no line end, this part reaches OnLineStr only because Close flushes the unended line.
  sent.push_back("the last, unended");
  ASSERT_NO_FATAL_FAILURE(WriteMaster(sent.back()));
  port.Close();
  EXPECT_EQ(port.Status(), "Closed");
  ASSERT_EQ(lines.size(), sent.size());
  EXPECT_EQ(lines, sent);
}

// Entries 8 to 15 give parity None, 8 data bits, 1 stop bit, no CTS or DSR flow control, DTR
// disabled, no DSR sensitivity and RTS enabled, all texts the parsers accept, so err stays empty.
TEST_F(PtyPort, SerialPortPollsWritesAndNoticesTheLostDevice) {
  TConfigList config = {"SERIAL", "S", "", "", "",         "7",        "9600",   "None",
                        "8",      "1", "", "", "Disabled", "Disabled", "Enabled"};
  std::string err;
  auto created = CreateSerialPort(config, testing::SerialContext(dir.Path()), err);
  ASSERT_EQ(err, "");
  TSerIComport& port = dynamic_cast<TSerIComport&>(*created);
  std::vector<std::string> lines;
  std::vector<int32_t> ports;
  port.OnLineStr = [&](TSerI*, int32_t p, bool fromThread, const std::string& line, int32_t) {
    EXPECT_TRUE(fromThread);
    lines.push_back(line);
    ports.push_back(p);
  };

  // Before the open, output is dropped without counting it, and Poll fails because its read on a
  // closed port fails.
  EXPECT_TRUE(port.WriteData("dropped", 7));
  EXPECT_EQ(port.TxBytes(), 0);
  EXPECT_FALSE(port.Poll());

  port.Open(err);
  ASSERT_TRUE(port.IsOpen()) << port.Status();
  EXPECT_EQ(port.Status(), "Opened ok");
  // With nothing waiting, the first read finds 0 bytes and TakeWaiting stops at once without the
  // refill wait.
  EXPECT_TRUE(port.Poll());
  EXPECT_TRUE(lines.empty());

  WriteMaster("one\r\ntwo\r\n");
  EXPECT_TRUE(WaitUntil([&] {
    port.Poll();
    return lines.size() == 2;
  }));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(ports, (std::vector<int32_t>{7, 7}));
  // 10 bytes: both lines with their CR LF.
  EXPECT_EQ(port.RxBytes(), 10);

  EXPECT_TRUE(port.WriteData("out\r\n", 5));
  EXPECT_EQ(port.TxBytes(), 5);
  EXPECT_EQ(ReadMaster(5), "out\r\n");

  port.Comport.WriteTimeoutMs = 50;
  const std::string big(4 << 20, 'y');
  EXPECT_TRUE(port.WriteData(big.data(), static_cast<int32_t>(big.size())));
  EXPECT_GT(port.TxLostBytes(), 0);
  // The big write splits into the part the device took and the part given up; together they are
  // the whole 4 MiB.
  EXPECT_EQ(port.TxBytes() - 5 + port.TxLostBytes(), static_cast<int64_t>(big.size()));

  ::close(master);
  master = -1;
  // Closing the master makes the read report the device lost, so ReadData closes the Comport and
  // sets the "Device lost" status.
  EXPECT_FALSE(port.Poll());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(port.Status().starts_with("Device lost: ")) << port.Status();
  // A Close after the loss still succeeds and sets the status to Closed.
  port.Close();
  EXPECT_EQ(port.Status(), "Closed");
}

}  // namespace
}  // namespace quorin
