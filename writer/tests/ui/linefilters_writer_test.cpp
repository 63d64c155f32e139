// A line from a serial pseudo-terminal through a writer whose PreFilters
// chain holds every kind of line filter built in writer/linefilters: the
// stored text, colour group and time, and the one call of the clock setter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <vector>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/socat_pair.h"
#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "writer/tests/kit/writer_process.h"
#include "writer/writerassembly.h"

namespace quorin {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The filter services call this clock setter in place of the system one. Each call is recorded and
// reports success.
struct FakeClockSetter : TClockSetter {
  bool SetLocalDateTime(TDateTime value, std::string&) override {
    calls.push_back(value);
    return true;
  }
  std::vector<TDateTime> calls;
};

// Builds a time of day on one fixed date, so the test compares against exact texts.
TDateTime Today(int h, int m, int s) {
  DateTimeParts p;
  p.Year = 2026;
  p.Month = 3;
  p.Day = 14;
  p.Hour = h;
  p.Minute = m;
  p.Second = s;
  return EncodeDateTime(p);
}

TEST(LineFiltersInTheWriter, SerialLinePassesEveryFilterKind) {
  testing::TestApp<QApplication>();
  TempDir dir;
  ASSERT_TRUE(testing::PrepareSerialChannel(dir, 7));
  std::string xmlText = ReadFile(dir.File("QUORIN.XML"));
  const std::size_t from = xmlText.find("<Filters2");
  const std::size_t to = xmlText.find("</Filters2>");
  ASSERT_NE(to, std::string::npos) << xmlText;
  // 11 is the length of "</Filters2>", so the range replaced runs from "<Filters2" to the end of
  // its closing tag.
  xmlText.replace(
      from, to + 11 - from,
      "<Filters2><PreFilters><Enabled>True</Enabled>"
      "<TExcludeCharFilter>Exclude characters<ExcludeChars>12;7</ExcludeChars>"
      "</TExcludeCharFilter>"
      "<TFmtStrFilter>Format string<FormatString>--</FormatString></TFmtStrFilter>"
      "<TReplaceWordFilter>Replace words<Replace><From>ALARM</From><To>Alarm</To></Replace>"
      "</TReplaceWordFilter>"
      "<TExtractTimeFilter>Extract time<TimeFormat>HH:mm:ss</TimeFormat>"
      "<MinimumTimeDiff>5</MinimumTimeDiff><InsertTime>True</InsertTime>"
      "<InsertTimeText>PC time was adjusted to %s</InsertTimeText></TExtractTimeFilter>"
      "<TColorMarkFilter>Color mark<ColorMarkingEnabled>True</ColorMarkingEnabled>"
      "<ColorNoToMark>5</ColorNoToMark></TColorMarkFilter>"
      "<TMarkPortFilter>Mark port<Data><Entry><Str>[P1]</Str><Pos>1</Pos></Entry></Data>"
      "</TMarkPortFilter></PreFilters></Filters2>");
  WriteFile(dir.File("QUORIN.XML"), xmlText);
  testing::SocatPair pty(dir.File("dev/COM7"), dir.File("peer"), dir.File("socat.log"));
  ASSERT_TRUE(pty.Start()) << ReadFile(dir.File("socat.log"));

  // The clock reads 10:00:00, while the line carries 12:34:56. That difference is more than
  // MinimumTimeDiff, so the extract-time filter sets the clock.
  FixedClock clock(TimePointFromDateTime(Today(10, 0, 0)));
  TRecordingMessageBoxService messages;
  FakeClockSetter setter;
  {
    TWriterAssembly parts(dir.Path(), messages, clock);
    TWriterCore& core = parts.Core;
    // The setter has to be in place before the filters are created, so that the extract-time
    // filter uses it.
    parts.Filters.Services.ClockSetter = &setter;
    core.CreateGlobals();
    core.Filters->RegisterAllFilters();
    ASSERT_TRUE(core.OpenStore());
    core.PrepareFilterGroups();
    core.ConnectAndStartPorts();
    // What the store holds, read beside the writer as a reader would.
    testing::StoreFollower store(dir.Path());
    std::string err;
    ASSERT_TRUE(store.Open(err)) << err;
    std::vector<TQuorLine> stored;
    // The previous hook is kept and called from the new one, so lines still reach the store that
    // the follower reads.
    const auto storeLine = core.IO->Hooks.StoreLine;
    core.IO->Hooks.StoreLine = [&](const TQuorLine& l) {
      stored.push_back(l);
      if (storeLine) storeLine(l);
    };

    const int peer = ::open(dir.File("peer").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(peer, 0);
    // The line starts and ends with control bytes 12 and 7, the values listed in ExcludeChars, and
    // the expected text has neither.
    const std::string sent = "\x0c##ALARM\x07 12:34:56 zone 4\r\n";
    ASSERT_EQ(::write(peer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    // The line itself, then the clock notice through the Internal group.
    EXPECT_TRUE(
        testing::ProcessEventsUntil([&] { return stored.size() >= 2; }, std::chrono::seconds(20)))
        << messages.Messages.size();
    EXPECT_TRUE(store.WaitForLines(2));
    ::close(peer);
    core.StopDataIO();
    core.FinishShutDown();

    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(stored[0].Text, "[P1]Alarm 12:34:56 zone 4");
    EXPECT_EQ(stored[0].ColorNo, 5);
    // The stored time is the fixed clock's time, not the time that was extracted from the text.
    EXPECT_EQ(DateTimeText(stored[0].DateTime), "2026-03-14 10:00:00");
    // The notice is a second stored line, with the clock's 10:00:00 in place of %s.
    EXPECT_EQ(stored[1].Text, "PC time was adjusted to 2026-03-14 10:00:00");
    ASSERT_EQ(setter.calls.size(), 1u);
    // The setter receives the extracted time on the same date, and only once.
    EXPECT_EQ(DateTimeText(setter.calls[0]), "2026-03-14 12:34:56");
    EXPECT_EQ(store.Lines, (std::vector<std::string>{stored[0].Text, stored[1].Text}));
  }
}

}  // namespace
}  // namespace quorin
