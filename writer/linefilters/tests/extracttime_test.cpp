/*
 * Tests how date and time formats are parsed, how the parsed layouts are matched in a line, and
 * how the extract-time filter uses them to set the local clock. The free functions are checked
 * against tables of format, line and expected fields. The fixture gives the filter a fixed clock,
 * a clock setter that records each request, and two vectors that collect injected lines and logged
 * errors, so every effect of a RunLine can be counted afterwards. Each filter test sets its
 * formats and then calls Prepare or Load before it runs any line.
 */
#include "writer/linefilters/extracttime.h"

#include <gtest/gtest.h>

#include <vector>

#include "writer/linefilters/tests/filter_test_util.h"

namespace quorin {
namespace {

using testing::Load;
using testing::LocalTime;
using testing::RunLine;
using testing::Saved;

// FindDate takes the first date in the line that fits the layout and is a real date. In the
// 31.4.2013 case the search goes past the impossible date and returns the later 1.5.2013.
// Two-digit years are read against the reference year 2013: 63 gives 2063 and 64 gives 1964.
TEST(ExtractTime, DateFormats) {
  struct Case {
    const char* Format;
    const char* Line;
    int Year, Month, Day;  // 0: nothing found
  } cases[] = {
      {"d.m.yyyy", "at 5.3.2013 ok", 2013, 3, 5},
      {"d.m.yyyy", "at 123.4.2013", 0, 0, 0},  // three day digits
      {"dd.mm.yy", "x 01.02.63", 2063, 2, 1},
      {"dd.mm.yy", "x 01.02.64", 1964, 2, 1},
      {"yyyy-mm-dd", "2013-06-15 10:00", 2013, 6, 15},
      {"d.m.yyyy", "31.4.2013 then 1.5.2013", 2013, 5, 1},  // no 31 April
      {"mm/dd/yyyy", "12/31/2013", 2013, 12, 31},
      {"d.m.yyyy", "no date here", 0, 0, 0},
      {"d.m.yyyy", ".", 0, 0, 0},
      {"d.m.yyyy", "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    TDateLayout layout;
    ASSERT_TRUE(ParseDateFormat(c.Format, layout)) << c.Format;
    TFoundDate d;
    const bool found = FindDate(c.Line, layout, 2013, d);
    // On a miss the case holds no fields worth comparing, so the fields are compared only when
    // both sides agree that a date was found.
    EXPECT_EQ(found, c.Year != 0) << c.Format << " " << c.Line;
    if (found) {
      EXPECT_EQ((std::vector<int>{d.Year, d.Month, d.Day}),
                (std::vector<int>{c.Year, c.Month, c.Day}))
          << c.Line;
    }
  }
}

// H accepts a one-digit hour and HH needs two. A tt or t marker turns a 12-hour clock into a
// 24-hour one: 07 PM gives 19, 12 AM gives 0 and 12 PM gives 12. An unknown marker such as XM
// means no match, an hour of 25 is skipped in favour of the later 23:10:00, and a seven-digit run
// is not taken as an hour.
TEST(ExtractTime, TimeFormats) {
  struct Case {
    const char* Format;
    const char* Line;
    int Hour, Minute, Second;  // -1: nothing found
  } cases[] = {
      {"HH:mm:ss", "at 7:05:09", -1, 0, 0},  // the hour needs two digits
      {"H:mm:ss", "at 7:05:09", 7, 5, 9},        {"HH:mm:ss", "25:00:00 then 23:10:00", 23, 10, 0},
      {"hh:mm:ss tt", "07:15:00 PM", 19, 15, 0}, {"hh:mm:ss tt", "07:15:00 pm", 19, 15, 0},
      {"hh:mm:ss tt", "12:30:00 AM", 0, 30, 0},  {"hh:mm:ss tt", "12:30:00 PM", 12, 30, 0},
      {"hh:mm:ss tt", "12:30:00 XM", -1, 0, 0},  {"h:mm:ss t", "9:00:00 p", 21, 0, 0},
      {"tt hh:mm:ss", "PM 07:15:00", 19, 15, 0},  // a marker ahead of the hour counts too
      {"HH:mm:ss", "1234567:00:00", -1, 0, 0},
  };
  for (const Case& c : cases) {
    TTimeLayout layout;
    ASSERT_TRUE(ParseTimeFormat(c.Format, layout)) << c.Format;
    TFoundTime t;
    const bool found = FindTime(c.Line, layout, t);
    EXPECT_EQ(found, c.Hour >= 0) << c.Format << " " << c.Line;
    if (found) {
      EXPECT_EQ((std::vector<int>{t.Hour, t.Minute, t.Second}),
                (std::vector<int>{c.Hour, c.Minute, c.Second}))
          << c.Line;
    }
  }
}

// The rejected formats include an empty string, a tripled field letter, a date without a day, and
// a time without hours or seconds.
TEST(ExtractTime, InvalidFormatsNeverMatch) {
  TDateLayout d;
  TTimeLayout t;
  for (const char* f : {"", "ddd.m.yyyy", "d.m.yyy", "d.yyyy", "+-*", "m.yyyy"})
    EXPECT_FALSE(ParseDateFormat(f, d)) << f;
  for (const char* f : {"", "hhh:mm:ss", "HH:mm", "mm:ss", "HH:mm:ss ttt", "HH:mmm:ss"})
    EXPECT_FALSE(ParseTimeFormat(f, t)) << f;
  TFoundDate fd;
  // After the loop, d holds the result of the last failed parse, of "m.yyyy". A layout like that
  // finds nothing, even in a line that a plain d.m.yyyy layout would match.
  EXPECT_FALSE(FindDate("5.3.2013", d, 2013, fd));
}

// Records the times it is asked to set, and moves the test's clock there
// unless told to refuse.
struct FakeClockSetter : TClockSetter {
  explicit FakeClockSetter(FixedClock& c) : clock(c) {}
  // Each request is recorded before the refusal check, so calls counts refused attempts too.
  bool SetLocalDateTime(TDateTime value, std::string& errorText) override {
    calls.push_back(value);
    if (!refuse.empty()) {
      errorText = refuse;
      return false;
    }
    // On success the fixed clock moves to the new time, so the filter's next line is compared
    // against that time and not against the starting noon.
    clock.Set(TimePointFromDateTime(value));
    return true;
  }
  FixedClock& clock;
  std::vector<TDateTime> calls;
  std::string refuse;
};

struct ExtractTimeFixture : ::testing::Test {
  ExtractTimeFixture() {
    services.Now = &clock;
    services.ClockSetter = &setter;
    services.InjectLine = [this](const std::string& t) { injected.push_back(t); };
    // The middle argument is dropped, so each logged entry reads "what: why".
    services.LogError = [this](const std::string& what, const std::string&,
                               const std::string& why) { logged.push_back(what + ": " + why); };
  }
  // at() throws when fewer requests were made than asked for, and the throw fails the test.
  std::string SetTo(int i) { return DateTimeText(setter.calls.at(static_cast<size_t>(i))); }

  FixedClock clock{LocalTime(12, 0, 0)};
  // setter is declared after clock so that it binds to a clock that is already built.
  FakeClockSetter setter{clock};
  TLineFilterServices services;
  std::vector<std::string> injected, logged;
  // filter is built from services before the constructor body fills in the services' members.
  TExtractTimeFilter filter{services};
};

TEST_F(ExtractTimeFixture, SetsTheClockBeyondTheMinimumDifference) {
  filter.TimeFormat = "HH:mm:ss";
  filter.Prepare();
  // 12:00:05 against the clock's 12:00:00 is a 5 s gap, which equals the default MinimumTimeDiff
  // of 5, so no request is made.
  EXPECT_EQ(RunLine(filter, "T 12:00:05 x"), "T 12:00:05 x");  // 5 s off: nothing
  EXPECT_TRUE(setter.calls.empty());
  // A 6 s gap is larger than the minimum, so one request is made and the clock then reads
  // 12:00:06.
  RunLine(filter, "T 12:00:06 x");
  ASSERT_EQ(setter.calls.size(), 1u);
  EXPECT_EQ(SetTo(0), "2013-06-15 12:00:06");
  EXPECT_EQ(injected, std::vector<std::string>{"PC time was adjusted to 2013-06-15 12:00:06"});
  filter.InsertTimeText = "clock set";  // without %s the text stands as it is
  RunLine(filter, "T 12:30:00 x");
  EXPECT_EQ(injected.back(), "clock set");
  // With InsertTime off the clock is still set, which makes a third call, but no further line is
  // injected.
  filter.InsertTime = false;
  RunLine(filter, "T 13:00:00 x");
  EXPECT_EQ(setter.calls.size(), 3u);
  EXPECT_EQ(injected.size(), 2u);
}

TEST_F(ExtractTimeFixture, MidnightNeitherGuardedNorADayOff) {
  filter.TimeFormat = "HH:mm:ss";
  filter.Prepare();
  clock.Set(LocalTime(23, 59, 30));
  RunLine(filter, "10:00:00");
  clock.Set(LocalTime(12, 0, 0));
  RunLine(filter, "00:00:20");
  EXPECT_TRUE(setter.calls.empty());
  // Clock just before midnight, line just after: the clock goes forward to the next day.
  clock.Set(LocalTime(23, 57, 0));
  // From 23:57 the nearest 00:02:00 lies 5 minutes ahead on the 16th, not almost a day back on the
  // 15th.
  RunLine(filter, "00:02:00");
  ASSERT_EQ(setter.calls.size(), 1u);
  EXPECT_EQ(SetTo(0), "2013-06-16 00:02:00");
  // And the reverse: back to the evening before.
  clock.Set(LocalTime(0, 2, 0, 20));
  RunLine(filter, "23:57:00");
  EXPECT_EQ(SetTo(1), "2013-06-19 23:57:00");
}

TEST_F(ExtractTimeFixture, DateSetOnlyWhenItDiffers) {
  filter.DateFormat = "d.m.yyyy";
  filter.TimeFormat = "HH:mm:ss";
  filter.Prepare();
  // The date is today's and the time matches the clock, so nothing is set.
  RunLine(filter, "15.6.2013 12:00:00");  // today, and the time matches
  EXPECT_TRUE(setter.calls.empty());
  RunLine(filter, "17.6.2013 12:00:00");
  ASSERT_EQ(setter.calls.size(), 1u);
  EXPECT_EQ(SetTo(0), "2013-06-17 12:00:00");
  // When the date changes, the injected text says "date" instead of "time" and carries the line's
  // time as well.
  EXPECT_EQ(injected, std::vector<std::string>{"PC date was adjusted to 2013-06-17 12:00:00"});
}

TEST_F(ExtractTimeFixture, ADateInTheLineKeepsItsTimeOnThatDay) {
  filter.DateFormat = "d.m.yyyy";
  filter.TimeFormat = "HH:mm:ss";
  filter.Prepare();
  // Clock late on the 15th, line early on the 16th: the date is set first,
  // and the time then lies on the line's day, not the day after it.
  clock.Set(LocalTime(23, 58, 0));
  RunLine(filter, "16.6.2013 00:01:00");
  // Two requests are made: the date first, then the time on that date.
  ASSERT_EQ(setter.calls.size(), 2u);
  EXPECT_EQ(SetTo(1), "2013-06-16 00:01:00");
  // A line of today more than half a day from the clock stays on today.
  clock.Set(LocalTime(6, 0, 0));
  // 19:00 is 13 hours after the clock's 06:00.
  RunLine(filter, "15.6.2013 19:00:00");
  // Only one request is added here, because the date already matches.
  ASSERT_EQ(setter.calls.size(), 3u);
  EXPECT_EQ(SetTo(2), "2013-06-15 19:00:00");
}

TEST_F(ExtractTimeFixture, AClockThatCannotBeSetIsReportedOnceAsNotSet) {
  filter.TimeFormat = "HH:mm:ss";
  filter.Prepare();
  setter.refuse = "The clock could not be set: Operation not permitted.";
  RunLine(filter, "13:00:00");
  RunLine(filter, "13:00:00");
  // Each line tries the setter again, so two lines make two calls.
  EXPECT_EQ(setter.calls.size(), 2u);
  const std::string said =
      "PC time could not be adjusted to 2013-06-15 13:00:00: The clock could not be set: "
      "Operation not permitted.";
  EXPECT_EQ(logged, std::vector<std::string>{said});
  // The failure is logged and injected only once, even though two lines failed.
  EXPECT_EQ(injected, std::vector<std::string>{said});
  setter.refuse.clear();
  RunLine(filter, "13:00:00");
  // Once the refusal is cleared, the next line succeeds and injects the usual success text.
  EXPECT_EQ(injected.back(), "PC time was adjusted to 2013-06-15 13:00:00");
}

TEST_F(ExtractTimeFixture, ElementsAndDefaults) {
  EXPECT_FALSE(filter.HasSettings());
  EXPECT_EQ(filter.MinimumTimeDiff, 5);
  Load(filter, "<X><TimeFormat>HH:mm:ss</TimeFormat></X>");
  EXPECT_EQ(filter.MinimumTimeDiff, 0);  // load defaults differ from the constructor's
  EXPECT_FALSE(filter.InsertTime);
  EXPECT_TRUE(filter.TimeLayout.Valid);
  // With MinimumTimeDiff at 0, a 2 s gap is enough to make a request.
  RunLine(filter, "12:00:02");
  EXPECT_EQ(filter.MinimumTimeDiff, 1);
  EXPECT_EQ(setter.calls.size(), 1u);
  // The element starts with the display name as a text node, and empty formats and texts are saved
  // as self-closing elements.
  EXPECT_EQ(Saved(filter),
            "<TExtractTimeFilter>Extract time<Enabled>True</Enabled><DateFormat/>"
            "<TimeFormat>HH:mm:ss</TimeFormat><MinimumTimeDiff>1</MinimumTimeDiff>"
            "<InsertTime>False</InsertTime><InsertTimeText/><InsertDate>False</InsertDate>"
            "<InsertDateText/></TExtractTimeFilter>");
  Load(filter, "<X><DateFormat>ddd</DateFormat><TimeFormat>junk</TimeFormat></X>");
  EXPECT_FALSE(filter.DateLayout.Valid);
  // Both layouts are now invalid, so this line makes no request and the count stays at 1.
  RunLine(filter, "1.1.2000 01:02:03");
  EXPECT_EQ(setter.calls.size(), 1u);
}

}  // namespace
}  // namespace quorin
