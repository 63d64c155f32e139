/*
 * Tests the receive path every port shares, through FakePort. DataReceived splits blocks into
 * lines at the CR and LF codes, drops NULs and cuts lines at 4096 bytes. It passes lines to
 * OnLineStr one by one, or to OnLines a block at a time, after OnBlock has seen the raw bytes.
 * With debugging on, bytes are rendered by DumpByteText or ModBusText and gathered into a line
 * until a gap in time. The file also covers receive timeouts against ManualTicks, open counting,
 * the once-per-run log of failed opens, transmit counters, trace, the line-length property, held
 * channels in TSerIManager, and NextPseudoPort.
 */
#include "writer/ports/seri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testsupport/test_support.h"
#include "writer/ports/serimanager.h"
#include "writer/ports/tests/fake_port.h"

namespace quorin {
namespace {

using testing::ContextWith;
using testing::FakePort;
using testing::ManualTicks;

// The lines and the port number each one came with, in arrival order.
struct Collected {
  std::vector<std::string> lines;
  std::vector<int32_t> ports;
};

class ReceivePath : public ::testing::Test {
 protected:
  // Every test in the fixture starts with a listener; WithoutListenerStateIsKept removes it and
  // then restores it.
  ReceivePath() : port(ContextWith(ticks)) { Listen(); }
  void Listen() {
    port.OnLineStr = [this](TSerI*, int32_t p, bool, const std::string& line, int32_t len) {
      // The length passed beside the line always equals the line's size.
      EXPECT_EQ(static_cast<int32_t>(line.size()), len);
      got.lines.push_back(line);
      got.ports.push_back(p);
    };
  }
  void Receive(const std::string& block) {
    // Port number 42 is passed with every block, so a test can check that it comes back with the
    // lines.
    port.DataReceived(&port, 42, true, block.data(), static_cast<int32_t>(block.size()));
  }

  ManualTicks ticks;
  FakePort port;
  Collected got;
};

struct SplitCase {
  const char* name;
  std::vector<std::string> blocks;
  unsigned char cr, lf;
  std::vector<std::string> expected;
};

TEST_F(ReceivePath, LineAssemblyTable) {
  using namespace std::string_literals;
  // 4096 bytes is the longest line delivered whole; the last three cases straddle that length.
  const std::string x4096(4096, 'x');
  // Empty lines are never delivered: LF CR makes one at the CR, and so do "CR CR" and "both codes
  // 10". A NUL between CR and LF is dropped first, so "CR NUL LF" still counts as one pair. 4097
  // bytes come out as 4096 and then "y".
  const std::vector<SplitCase> cases = {
      {"CR LF", {"abc\r\ndef\r\n"}, 13, 10, {"abc", "def"}},
      {"LF only", {"abc\ndef\n"}, 13, 10, {"abc", "def"}},
      {"CR only", {"abc\rdef\r"}, 13, 10, {"abc", "def"}},
      {"LF CR ends at LF, empty line at CR", {"abc\n\rdef\n\r"}, 13, 10, {"abc", "def"}},
      {"CR CR", {"abc\r\r"}, 13, 10, {"abc"}},
      {"CR NUL LF", {"abc\r\0\nx\r"s}, 13, 10, {"abc", "x"}},
      {"NUL inside a line is dropped", {"a\0b\r"s}, 13, 10, {"ab"}},
      {"line over blocks", {"ab", "c\r"}, 13, 10, {"abc"}},
      {"CR LF pair over blocks", {"abc\r", "\ndef\r\n"}, 13, 10, {"abc", "def"}},
      {"both codes 10", {"a\n\nb\n"}, 10, 10, {"a", "b"}},
      {"other codes", {"a;b|c;|"}, ';', '|', {"a", "b", "c"}},
      {"bytes 128-255", {"\x80\xe5\xff caf\xe9\r\n"}, 13, 10, {"\x80\xe5\xff caf\xe9"}},
      {"unfinished line waits", {"abc"}, 13, 10, {}},
      {"4096 characters whole", {x4096 + "\r"}, 13, 10, {x4096}},
      {"4097 characters in two pieces", {x4096 + "y\r"}, 13, 10, {x4096, "y"}},
      {"8192 characters in two pieces", {x4096 + x4096 + "\r\n"}, 13, 10, {x4096, x4096}},
  };
  // Each case line by line, and with the event that takes a block's lines at once.
  for (const bool batched : {false, true})
    for (const SplitCase& c : cases) {
      // Names the case and the mode in any failure message.
      SCOPED_TRACE(std::string(c.name) + (batched ? ", batched" : ""));
      // A new port for each case, so no unended line or pending CR carries over from the case
      // before.
      FakePort fresh(ContextWith(ticks));
      Collected lines;
      int calls = 0;
      fresh.OnLineStr = [&](TSerI*, int32_t, bool, const std::string& line, int32_t) {
        // While a batch listener is set, the per-line listener must never be called.
        EXPECT_FALSE(batched);
        lines.lines.push_back(line);
      };
      if (batched)
        fresh.OnLines = [&](TSerI*, int32_t, bool, TLineBatch& batch) {
          ++calls;
          // A batch is never raised empty, even for a block that ends no line.
          EXPECT_NE(batch.Count(), 0u);
          for (std::size_t i = 0; i < batch.Count(); ++i) lines.lines.emplace_back(batch.Line(i));
        };
      fresh.CRChar = c.cr;
      fresh.LFChar = c.lf;
      for (const std::string& b : c.blocks)
        fresh.DataReceived(&fresh, 1, true, b.data(), static_cast<int32_t>(b.size()));
      EXPECT_EQ(lines.lines, c.expected);
      // A block that ends no line raises no batch, so there may be fewer calls than blocks.
      EXPECT_LE(calls, static_cast<int>(c.blocks.size())) << "one event per block at most";
    }
}

TEST_F(ReceivePath, LongLineLosesNoByteWhateverTheBlocks) {
  std::string line;
  for (int i = 0; i < 10000; ++i) line += static_cast<char>('a' + i % 26);
  // 10000 bytes in steps of 777 make 12 full blocks and a last one of 676, so block edges fall at
  // many places inside the line.
  for (std::size_t at = 0; at < line.size(); at += 777) Receive(line.substr(at, 777));
  Receive("\r\n");
  std::string joined;
  for (const std::string& piece : got.lines) {
    EXPECT_LE(piece.size(), 4096u);
    joined += piece;
  }
  EXPECT_EQ(joined, line);
  // 10000 = 4096 + 4096 + 1808: two full pieces, then the rest at the CR LF.
  EXPECT_EQ(got.lines.size(), 3u);
}

// Line ends, CR LF pairs and NULs at every place around the 64-byte steps of
// the scan: a block taken whole gives the lines that the same bytes give
// one at a time, and those the text was made of.
TEST_F(ReceivePath, LongBlockSplitsAsByteByByte) {
  using namespace std::string_literals;
  // The last two endings test the pair rules: a NUL between CR and LF, and LF followed by CR LF,
  // which makes an empty line that is never delivered.
  const std::vector<std::string> ends = {"\r\n", "\n", "\r", "\r\0\n"s, "\n\r\n"};
  std::string block;
  std::vector<std::string> expected;
  for (int len = 0; len < 140; ++len) {
    std::string line;
    // Letters shift with the length, so two neighbouring lines never read the same.
    for (int i = 0; i < len; ++i) line += static_cast<char>('a' + (len + i) % 26);
    std::string sent = line;
    // A NUL inside every fifth line is dropped from it.
    if (len % 5 == 1) sent.insert(sent.size() / 2, 1, '\0');
    block += sent + ends[static_cast<std::size_t>(len) % ends.size()];
    if (!line.empty()) expected.push_back(line);
  }
  const auto split = [&](std::size_t step) {
    FakePort fresh(ContextWith(ticks));
    std::vector<std::string> lines;
    fresh.OnLines = [&](TSerI*, int32_t, bool, TLineBatch& batch) {
      for (std::size_t i = 0; i < batch.Count(); ++i) lines.emplace_back(batch.Line(i));
    };
    for (std::size_t at = 0; at < block.size(); at += step) {
      const std::size_t n = std::min(step, block.size() - at);
      fresh.DataReceived(&fresh, 1, true, block.data() + at, static_cast<int32_t>(n));
    }
    return lines;
  };
  // The whole block, one byte at a time, and steps just under and just over 64, so line ends land
  // on every side of a scan step.
  EXPECT_EQ(split(block.size()), expected);
  EXPECT_EQ(split(1), expected);
  EXPECT_EQ(split(63), expected);
  EXPECT_EQ(split(65), expected);
}

TEST_F(ReceivePath, WithoutListenerStateIsKept) {
  // With no listener a block is counted but not split into lines: "ab\r" adds nothing, the pending
  // "x" survives, and "c\r" ends it as "xc". RxBytes counts all 1 + 3 + 2 = 6 bytes.
  Receive("x");
  port.OnLineStr = nullptr;
  Receive("ab\r");
  Listen();
  Receive("c\r");
  EXPECT_EQ(got.lines, std::vector<std::string>{"xc"});
  EXPECT_EQ(got.ports, std::vector<int32_t>{42});
  EXPECT_EQ(port.RxBytes(), 6);
}

TEST_F(ReceivePath, BlockEventSeesEveryBlockFirst) {
  std::string blocks;
  // The raw bytes arrive here, with the CR and the unended "y" included.
  port.OnBlock = [&](TSerI*, int32_t, bool, const char* b, int32_t n) { blocks.append(b, n); };
  Receive("x\r");
  Receive("y");
  EXPECT_EQ(blocks, "x\ry");
}

TEST_F(ReceivePath, DumpAllColumnsWithGap) {
  port.DebugEnabled = true;
  port.DumpChar = port.DumpDec = port.DumpHex = true;
  port.DebugGapMs = 50;
  // In dump mode 'A' gives "A#65$41 ". The CR's character column is the raw CR, which ends that
  // line.
  Receive("A\r");
  // The raw CR of the character column ends the line there.
  EXPECT_EQ(got.lines, std::vector<std::string>{"A#65$41 "});
  ticks.Advance(100);
  Receive("B");
  // The CR's other columns, "#13$0D ", wait until a block comes after a gap longer than 50 ms,
  // which delivers them as a line; B's dump is then pending.
  EXPECT_EQ(got.lines, (std::vector<std::string>{"A#65$41 ", "#13$0D "}));
}

TEST_F(ReceivePath, DumpBlocksWithinGapMakeOneLine) {
  port.DebugEnabled = true;
  port.DumpHex = true;
  port.DebugGapMs = 50;
  // Blocks 10 ms apart join into one pending line; the 60 ms gap before D delivers A, B and C
  // together, and D starts the next line.
  Receive("AB");
  ticks.Advance(10);
  Receive("C");
  EXPECT_TRUE(got.lines.empty());
  ticks.Advance(60);
  Receive("D");
  EXPECT_EQ(got.lines, std::vector<std::string>{"$41 $42 $43 "});
}

TEST(DumpText, ColumnsTable) {
  struct Case {
    bool c, d, h;
    const char* expected;
  } cases[] = {
      {true, true, true, "A#65$41 \xff#255$FF "},
      {true, false, false, "A \xff "},
      {false, true, false, "#65 #255 "},
      {false, false, true, "$41 $FF "},
      {false, false, false, "  "},
  };
  // Each byte gives its character, '#' and its decimal value, '$' and two upper-case hex digits,
  // then a space. With no column chosen only the spaces remain.
  for (const Case& c : cases) EXPECT_EQ(DumpByteText("A\xff", 2, c.c, c.d, c.h), c.expected);
}

TEST(ModBus, FramesTable) {
  using namespace std::string_literals;
  struct Case {
    std::string frame;
    bool reg32;
    std::string expected;
  } cases[] = {
      {"\x01\x03\x04\x00\x0a\xff\xff\x12\x34"s, false, "Adr=1   Func=ReadRegs  ByteCount=4 10 -1"},
      {"\x01\x03\x04\x00\x0a\xff\xff\x12\x34"s, true, "Adr=1   Func=ReadRegs  ByteCount=4 720895"},
      {"\x01\x03\x00\x6b\x00\x03\x12\x34"s, false, "Adr=1   Func=ReadRegs  Adr=107  NumRegs=3  "},
      {"\x01"s, false, "Too small ModBus header "},
      {"\xf7\x01\x00"s, false, "Adr=247 Func=ReadFlags "},
      {"\x11\x10\x00\x01"s, false, "Adr=17  Func=WriteRegs "},
      {"\x02\x07"s, false, "Adr=2   Func=Unknown "},
      {"\x01\x03\x09\x00"s, false, "Adr=1   Func=ReadRegs  "},
      {"\x01\x03\x00\x12\x34"s, false, "Adr=1   Func=ReadRegs  ByteCount=0 "},
      {"\x01\x03\x03\x80\x00\x01\x12\x34"s, false, "Adr=1   Func=ReadRegs  Adr=896  NumRegs=1  "},
      {"\x01\x03\x02\x80\x00\x12\x34"s, false, "Adr=1   Func=ReadRegs  ByteCount=2 -32768"},
  };
  // For example, 01 03 04 00 0A FF FF gives address 1, function ReadRegs and byte count 4. The
  // registers 000A and FFFF read as 10 and -1 in 16 bits, or as 000AFFFF = 720895 in 32. The two
  // 8-byte frames in the table are shown as a start address and register count.
  for (const Case& c : cases)
    EXPECT_EQ(ModBusText(c.frame.data(), static_cast<int32_t>(c.frame.size()), c.reg32),
              c.expected);
}

TEST_F(ReceivePath, ModBusDumpReachesTheLine) {
  port.DebugEnabled = true;
  port.ModBusMode = true;
  port.DebugGapMs = 50;
  Receive("\x01");
  ticks.Advance(100);
  Receive("\x01");
  // The first one-byte frame is delivered when the second block arrives after the gap; a lone
  // address byte is too short for a header.
  EXPECT_EQ(got.lines, std::vector<std::string>{"Too small ModBus header "});
}

TEST_F(ReceivePath, ReceiveTimeoutClosesOnlyAfterSilence) {
  std::string err;
  port.Open(err);
  ASSERT_TRUE(port.IsOpen());
  // Two seconds, given in days.
  port.RxTimeout = 2 / 86400.0;
  ticks.Advance(1500);
  Receive("x");
  ticks.Advance(1500);
  port.CheckRxTimeout();
  EXPECT_TRUE(port.IsOpen());
  ticks.Advance(600);
  // 2.1 s of silence since the byte arrived passes the 2 s limit; only 1.5 s had passed at the
  // check before.
  port.CheckRxTimeout();
  // Closed for the time-out and opened again at once, not at the next
  // open-all cycle seconds later.
  EXPECT_EQ(port.CloseCalls, 1);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.OpenCount(), 2);
  ticks.Advance(1500);
  // Only 1.5 s since the reopen, which restarted the silence timer.
  port.CheckRxTimeout();
  EXPECT_EQ(port.CloseCalls, 1) << "the reopen starts a new time-out";

  port.FailOpen = true;
  ticks.Advance(2100);
  port.CheckRxTimeout();
  EXPECT_FALSE(port.IsOpen());
  // 2.1 s after the reopen the port is closed again, and with opens failing it stays closed with
  // status "Open failed".
  EXPECT_EQ(port.Status(), "Open failed");
}

TEST_F(ReceivePath, NoTimeoutWhenZero) {
  std::string err;
  port.Open(err);
  ticks.Advance(10'000'000);
  // An RxTimeout of zero, the default, turns the check off whatever time has passed.
  port.CheckRxTimeout();
  EXPECT_TRUE(port.IsOpen());
}

TEST_F(ReceivePath, OpenCountsOnlySuccessfulOpens) {
  std::string err;
  port.FailOpen = true;
  // Open returns true even when the port fails to open; the failure shows only in OpenCount and
  // OpenStateText.
  EXPECT_TRUE(port.Open(err));
  EXPECT_EQ(port.OpenCount(), 0);
  EXPECT_EQ(port.OpenStateText(), "No");
  port.FailOpen = false;
  port.Open(err);
  port.Open(err);
  EXPECT_EQ(port.OpenCalls, 2);
  EXPECT_EQ(port.OpenCount(), 1);
  EXPECT_EQ(port.OpenStateText(), "Yes");
  EXPECT_GT(port.OpenTime(), 0);
}

TEST_F(ReceivePath, CountersAndTrace) {
  port.CountTx(0);
  port.CountTx(-3);
  // Zero and negative counts change neither the byte count nor the time of the last send.
  EXPECT_EQ(port.TxBytes(), 0);
  EXPECT_EQ(port.LastTxTime(), 0);
  port.CountTx(7);
  EXPECT_EQ(port.TxBytes(), 7);
  EXPECT_GT(port.LastTxTime(), 0);

  std::vector<std::string> traced;
  port.OnTrace = [&](TSerI*, int32_t p, const std::string& line, bool) {
    EXPECT_EQ(p, 42);
    traced.push_back(line);
  };
  // Nothing is traced until TraceEnabled is set; traced text is prefixed with "FakePort: ".
  port.Trace("silent", true);
  port.TraceEnabled = true;
  port.Trace("said", true);
  EXPECT_EQ(traced, std::vector<std::string>{"FakePort: said"});
}

TEST_F(ReceivePath, PropertyDefaults) {
  EXPECT_EQ(port.Status(), "Inactive");
  EXPECT_EQ(port.MaxLineLen(), 8192);
  port.SetMaxLineLen(0);
  port.SetMaxLineLen(9000);
  // Out-of-range values such as 0 and 9000 leave the 8192 default unchanged; 100 is accepted.
  EXPECT_EQ(port.MaxLineLen(), 8192);
  port.SetMaxLineLen(100);
  EXPECT_EQ(port.MaxLineLen(), 100);
  EXPECT_EQ(port.CRChar, 13);
  EXPECT_EQ(port.LFChar, 10);
}

// A port that keeps failing to open is logged once per run of failures; the
// run ends when it opens.
TEST(OpenFailureLog, OneLinePerRunOfFailures) {
  testing::TempDir dir;
  ManualTicks ticks;
  TPortContext context = ContextWith(ticks);
  context.ErrorLogFile = dir.File("WRIERROR.TXT");
  // Counts log lines by their CR LF endings.
  const auto logLines = [&] {
    const std::string log = testing::ReadFile(context.ErrorLogFile);
    std::size_t n = 0;
    for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2))
      ++n;
    return n;
  };
  FakePort port(context);
  port.SetSerIName("Line1");
  port.FailOpen = true;
  std::string errorText;
  // Three failed opens in a row write only one log line.
  for (int i = 0; i < 3; ++i) port.Open(errorText);
  ASSERT_EQ(logLines(), 1u);
  const std::string log = testing::ReadFile(context.ErrorLogFile);
  EXPECT_NE(log.find("Line1"), std::string::npos);
  EXPECT_NE(log.find("due to:Open failed"), std::string::npos);
  port.FailOpen = false;
  port.Open(errorText);
  ASSERT_TRUE(port.IsOpen());
  port.Close();
  port.FailOpen = true;
  // A successful open and a close end the run, so these failures start a new one and add a second
  // line.
  port.Open(errorText);
  port.Open(errorText);
  EXPECT_EQ(logLines(), 2u);
}

// A context whose error log is WRIERROR.TXT in dir.
TPortContext LoggingContext(ManualTicks& ticks, const testing::TempDir& dir) {
  TPortContext context = ContextWith(ticks);
  context.ErrorLogFile = dir.File("WRIERROR.TXT");
  return context;
}

// A port whose configuration cannot be used is logged once with the reason.
TEST(OpenFailureLog, ConfigurationFailureIsLoggedOnce) {
  testing::TempDir dir;
  ManualTicks ticks;
  const TPortContext context = LoggingContext(ticks, dir);
  TSerIManager manager(context);
  std::string errorText;
  // A config of only two lines is too short, so the channel cannot be built from it.
  TConfigList config = {"FAKE", "Short"};
  pugi::xml_document doc;
  pugi::xml_node serial = doc.append_child("Serial");
  serial.append_child("Format").text().set("2");
  pugi::xml_node port = serial.append_child("Serial1");
  // Builds a format-2 Serial section with one channel, each config line in a V element.
  for (const std::string& line : config) port.append_child("V").text().set(line.c_str());
  EXPECT_FALSE(manager.LoadFromXml(serial, errorText));
  manager.OpenAll(errorText);
  manager.OpenAll(errorText);
  const std::string log = testing::ReadFile(context.ErrorLogFile);
  EXPECT_NE(log.find("due to:Too few lines in serial interface config"), std::string::npos);
  // The only CR LF is at the end: one line over two OpenAll calls.
  EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;
}

// A port held back (a copy that clashes with its original) never opens and
// logs nothing; its status says why. Rebuilt, it opens as its type does.
TEST(OpenFailureLog, AHeldPortStaysClosedAndUnloggedUntilRebuilt) {
  testing::TempDir dir;
  ManualTicks ticks;
  const TPortContext context = LoggingContext(ticks, dir);
  TSerIManager manager(context);
  std::string errorText;
  ASSERT_TRUE(manager.AddChannel(testing::FakeConfig("Line"), errorText));
  manager.AddChannelHeld(testing::FakeConfig("Line"), "Takes the device of Line");
  ASSERT_EQ(manager.Count(), 2);
  // The clashing copy is renamed "Line2", in its config and on the channel alike.
  EXPECT_EQ(ConfigLine(*manager.Configs(1), 2), "Line2");
  EXPECT_EQ(manager.Channels(1)->SerIName(), "Line2");
  for (int i = 0; i < 2; ++i) manager.OpenAll(errorText);
  EXPECT_TRUE(manager.Channels(0)->IsOpen());
  EXPECT_FALSE(manager.Channels(1)->IsOpen());
  EXPECT_EQ(manager.Channels(1)->Status(), "Takes the device of Line");
  // A held channel writes nothing to the error log.
  EXPECT_EQ(testing::ReadFile(context.ErrorLogFile), "");
  // RebuildChannel lifts the hold; the channel then opens and keeps the name "Line2".
  ASSERT_TRUE(manager.RebuildChannel(1, errorText)) << errorText;
  manager.OpenAll(errorText);
  EXPECT_TRUE(manager.Channels(1)->IsOpen());
  EXPECT_EQ(ConfigLine(*manager.Configs(1), 2), "Line2");
}

TEST(PseudoPort, CountsDownForTheWholeProgram) {
  // Pseudo-port numbers are shared by the whole program, so the test assumes no start value, only
  // that each is negative and one below the last.
  const int32_t a = NextPseudoPort();
  const int32_t b = NextPseudoPort();
  EXPECT_LT(a, 0);
  EXPECT_EQ(b, a - 1);
}

}  // namespace
}  // namespace quorin
