#include "reader/search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "common/testsupport/test_support.h"
#include "reader/tests/reader_fixture.h"
#include "store/store_format.h"

namespace quorin {
namespace {

using testing::MakeChannel;

TSearchCriteria Criteria(std::array<std::string, kSearchTerms> terms, bool negate = false) {
  TSearchCriteria c;
  c.Terms = std::move(terms);
  c.Negate = negate;
  c.PrepareTerms();
  return c;
}

TEST(SearchCriteria, MatchRule) {
  struct Case {
    std::array<std::string, kSearchTerms> terms;
    bool negate;
    const char* line;
    bool matches;
  } cases[] = {
      {{"fire", "smoke", "", "", "", "", "", "", ""}, false, "FIRE ALARM ZONE 3", true},
      {{"fire", "smoke", "", "", "", "", "", "", ""}, false, "Smoke detector", true},
      {{"fire", "smoke", "", "", "", "", "", "", ""}, false, "door open", false},
      // Group 1 and group 2 must both hold.
      {{"fire", "", "", "zone 3", "", "", "", "", ""}, false, "fire alarm zone 3", true},
      {{"fire", "", "", "zone 3", "", "", "", "", ""}, false, "fire alarm zone 4", false},
      // Group 1 empty: group 2 alone.
      {{"", "", "", "door", "", "", "", "", ""}, false, "DOOR 17", true},
      // Only group 3, negated: every line without its terms.
      {{"", "", "", "", "", "", "test", "reset", ""}, true, "FIRE", true},
      {{"", "", "", "", "", "", "test", "reset", ""}, true, "RESET ZONE", false},
      {{"fire", "", "", "", "", "", "reset", "", ""}, false, "fire reset", true},
      {{"fire", "", "", "", "", "", "reset", "", ""}, true, "fire reset", false},
      // Negate without group 3 terms changes nothing.
      {{"fire", "", "", "", "", "", "", "", ""}, true, "fire", true},
      // Blanks belong to the term; Windows-1252 letters fold too.
      {{"a b", "", "", "", "", "", "", "", ""}, false, "xA Bx", true},
      {{"\xE9t\xE9", "", "", "", "", "", "", "", ""}, false, "\xC9T\xC9 2026", true},
      {{"", "", "", "", "", "", "", "", ""}, false, "anything", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Criteria(c.terms, c.negate).Matches(c.line), c.matches)
        << c.terms[0] << "|" << c.terms[3] << "|" << c.terms[6] << " on " << c.line;
  }
}

TEST(SearchCriteria, ExpressionText) {
  EXPECT_EQ(Criteria({"T1", "T2", "", "T4", "", "", "T7", "", ""}, true).ExpressionText(),
            "(T1 OR T2) AND (T4) ANDNOT (T7)");
  EXPECT_EQ(Criteria({"", "", "", "T4", "", "T6", "", "", ""}).ExpressionText(), "(T4 OR T6)");
  EXPECT_EQ(Criteria({"", "", "", "", "", "", "", "T8", ""}, true).ExpressionText(), "NOT (T8)");
  EXPECT_EQ(Criteria({"", "", "", "", "", "", "", "T8", ""}).ExpressionText(), "(T8)");
  EXPECT_EQ(Criteria({"a", "", "", "", "", "", "", "T8", ""}).ExpressionText(), "(a) AND (T8)");
}

TEST(SavedSearch, TextRoundTripAndJunk) {
  TSavedSearch s;
  s.Terms = {"fire", "", "", "zone", "", "", "test", "", ""};
  s.Negate = true;
  s.LimitTime = true;
  s.FromDate = 45321;
  s.FromTime = 0.5;
  s.ToDate = 45322;
  s.ToTime = 0.25;
  s.ListLimit = "250";
  s.NewestFirst = true;
  const std::string text = s.ToText();
  EXPECT_EQ(text,
            "fire;;;zone;;;test;;;Y;Y;4.53210000000000E+004;5.00000000000000E-001;"
            "4.53220000000000E+004;2.50000000000000E-001;250;Y");
  TSavedSearch back;
  std::string err;
  ASSERT_TRUE(back.FromText(text, err)) << err;
  EXPECT_EQ(back.ToText(), text);
  TSearchCriteria c;
  c.LoadFromText(text);
  EXPECT_EQ(c.Terms[3], "zone");
  EXPECT_TRUE(c.Negate);
  EXPECT_FALSE(back.FromText("a;b;c;;;;;;;N;N;junk;1;2;3;100;N", err));
  EXPECT_NE(err.find("'junk'"), std::string::npos) << err;
  EXPECT_EQ(back.ToText(), text);  // unchanged by a failed load
}

TEST(SavedSearch, TextDoesNotDependOnTheUsersDecimalSeparator) {
  // The windowed program runs in the user's locale; one with a decimal comma
  // is built into a temporary directory.
  testing::TempDir dir;
  const std::string build =
      "localedef -i de_DE -f UTF-8 '" + dir.File("de_DE.UTF-8") + "' >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
  const char* oldPath = std::getenv("LOCPATH");
  const std::string restorePath = oldPath ? oldPath : "";
  ::setenv("LOCPATH", dir.Path().c_str(), 1);
  const std::string oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
  const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  TSavedSearch s;
  s.FromDate = 45321;
  s.FromTime = 0.5;
  const std::string text = s.ToText();
  TSavedSearch back;
  std::string err;
  const bool loaded = back.FromText(text, err);
  std::setlocale(LC_NUMERIC, oldNumeric.c_str());
  if (oldPath)
    ::setenv("LOCPATH", restorePath.c_str(), 1);
  else
    ::unsetenv("LOCPATH");
  if (!comma) GTEST_SKIP() << "the built locale cannot be set";
  EXPECT_NE(text.find(";4.53210000000000E+004;5.00000000000000E-001;"), std::string::npos) << text;
  EXPECT_TRUE(loaded) << err;
  EXPECT_EQ(back.FromTime, 0.5);
}

TEST(SearchRange, WholeRingAndPeriods) {
  testing::TempDir dir;
  ASSERT_TRUE(MakeChannel(dir.Path(), 20, 100, 39));
  TQuorinView q;
  q.Setup(1, dir.Path());
  std::string err;
  ASSERT_TRUE(q.Open(err)) << err;
  TReaderStore s(q);
  struct Case {
    const char* name;
    bool limitTime, fromNewest;
    int64_t lastPos, from, to;
    int64_t start, toScan;
  } cases[] = {
      {"whole ring from the newest", false, true, 10, 0, 0, 39, 100},
      {"whole ring from before the last hit", false, false, 10, 0, 0, 9, 100},
      {"no hit yet: from the newest", false, false, -1, 0, 0, 39, 100},
      {"last hit at 0 wraps", false, false, 0, 0, 0, 99, 100},
      {"period from its end", true, true, 10, 5, 30, 30, 26},
      {"last hit inside the period", true, false, 20, 5, 30, 19, 15},
      {"last hit outside the period", true, false, 50, 5, 30, 30, 26},
      {"last hit on the period's first record", true, false, 5, 5, 30, 5, 0},
      {"period round the ring's end", true, false, 3, 90, 10, 2, 13},
      {"period round the end, hit outside", true, false, 50, 90, 10, 10, 21},
  };
  for (const Case& c : cases) {
    const TSearchRange r = SearchRange(s, c.limitTime, c.fromNewest, c.lastPos, 39, c.from, c.to);
    EXPECT_EQ(r.StartIndex, c.start) << c.name;
    EXPECT_EQ(r.ToScan, c.toScan) << c.name;
  }
}

// A channel opened as the reader opens it, with a searcher over it.
struct SearchedChannel {
  explicit SearchedChannel(const std::string& dir) {
    q.Setup(1, dir);
    std::string err;
    opened = q.Open(err);
    EXPECT_TRUE(opened) << err;
  }
  TQuorinView q;
  TReaderStore store{q};
  TSearcher searcher{store};
  bool opened = false;
};

// Runs find hits by scanning whole blocks; they must find exactly the
// records the match rule finds line by line, whatever the letter case,
// blanks, Windows-1252 letters or where a term lies in a record.
TEST(SearcherScan, FindsWhatTheMatchRuleFinds) {
  const std::string alphabet = "aAbB \xE9\xC9xX\xFF\x9F.";
  std::mt19937 random(20261212);
  const auto text = [&](std::size_t maxLength) {
    std::string t(std::uniform_int_distribution<std::size_t>(0, maxLength)(random), ' ');
    for (char& c : t) c = alphabet[random() % alphabet.size()];
    return t;
  };
  // Records of 260 bytes: a run is 4033 of them, so of the 6000 records the
  // hits of about 2000 stand as read and the others, near the writer, are
  // read again; both ways must agree with the rule.
  constexpr int kTextLength = 250;
  std::vector<std::string> lines(6000);
  for (std::string& l : lines) l = text(20);
  testing::TempDir dir;
  // Times and colour groups of letters too: a term must not be found in them.
  ASSERT_TRUE(MakeChannel(dir.Path(), kTextLength, 6000, 1234, [&](int64_t n) {
    TQuorLine l;
    l.Text = lines[static_cast<std::size_t>(n)];
    const std::string bytes = (text(0) + "aA Ba.\xE9\xFF").substr(0, 8);
    std::memcpy(&l.DateTime, bytes.data(), sizeof l.DateTime);
    l.ColorNo = static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
    return l;
  }));
  // Some texts end early with letters after their end, as a record written
  // by other means may hold them: those letters are no part of the line.
  {
    const int fd = ::open(dir.File(kDatFileName).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (std::size_t n = 0; n < lines.size(); n += 7) {
      std::string tail = '\0' + text(40);
      const int64_t at = static_cast<int64_t>(n) * RecordSizeOf(kTextLength) + kRecTextOffset +
                         static_cast<int64_t>(lines[n].size());
      ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()));
    }
    ::close(fd);
  }
  SearchedChannel channel(dir.Path());
  ASSERT_TRUE(channel.opened);
  TReaderStore& store = channel.store;
  TSearcher& searcher = channel.searcher;
  const TSearchRange whole = SearchRange(store, false, true, -1, 1234, 0, 0);
  // Half the rounds scan 16 places at a time, as processors without wider
  // vectors do.
  struct WideScanBack {
    ~WideScanBack() { SetWideBlockScan(true); }
  } wideScanBack;
  for (int round = 0; round < 60; ++round) {
    SetWideBlockScan(round % 2 == 0);
    TSearchCriteria c;
    for (std::string& t : c.Terms) t = random() % 3 == 0 ? text(3) : "";
    if (c.AllTermsEmpty()) c.Terms[0] = text(2) + "a";
    c.Negate = random() % 2 == 0;
    c.PrepareTerms();
    std::vector<std::string> expected;
    for (int64_t n = 1234; n > 1234 - 6000; --n) {
      const std::string& line = lines[static_cast<std::size_t>(store.WrapRecordIndex(n))];
      if (c.Matches(line)) expected.push_back(line);
    }
    ASSERT_EQ(searcher.List(c, whole, false, 1 << 30, true), expected)
        << c.ExpressionText() << " negate " << c.Negate;
  }
}

class SearcherTest : public ::testing::Test {
 protected:
  // 1000 records "R<n>" in group n % 4, newest 600; every record divisible
  // by 7 says ALARM.
  void SetUp() override {
    ASSERT_TRUE(MakeChannel(dir_.Path(), 30, 1000, 600, [](int64_t n) {
      TQuorLine l = testing::RingLine(n);
      if (n % 7 == 0) l.Text += " ALARM";
      return l;
    }));
    q_.Setup(1, dir_.Path());
    std::string err;
    ASSERT_TRUE(q_.Open(err)) << err;
  }
  testing::TempDir dir_;
  TQuorinView q_;
  TReaderStore s_{q_};
  TSearcher searcher_{s_};
  TSearchCriteria alarm_ = Criteria({"alarm", "", "", "", "", "", "", "", ""});
};

TEST_F(SearcherTest, SearchStepsToOlderHitsAndWrapsRoundTheRing) {
  int64_t lastPos = -1;
  std::vector<int64_t> hits;
  for (int i = 0; i < 4; ++i) {
    const TSearchRange r = SearchRange(s_, false, false, lastPos, 600, 0, 0);
    const auto hit = searcher_.Search(alarm_, r, false);
    ASSERT_GE(hit.RecNo, 0);
    hits.push_back(hit.RecNo);
    lastPos = hit.RecNo;
  }
  EXPECT_EQ(hits, (std::vector<int64_t>{595, 588, 581, 574}));
  // From record 6 back: 0, then round the ring's end to 994.
  auto hit = searcher_.Search(alarm_, SearchRange(s_, false, false, 7, 600, 0, 0), false);
  EXPECT_EQ(hit.RecNo, 0);
  hit = searcher_.Search(alarm_, SearchRange(s_, false, false, 0, 600, 0, 0), false);
  EXPECT_EQ(hit.RecNo, 994);
}

TEST_F(SearcherTest, HiddenGroupsAndTheColourLimit) {
  searcher_.GroupVisible = [](uint8_t g) { return g == 1; };
  // 595 is in group 3: found, but invisible.
  auto hit = searcher_.Search(alarm_, SearchRange(s_, false, true, -1, 600, 0, 0), false);
  EXPECT_EQ(hit.RecNo, 595);
  EXPECT_FALSE(hit.Visible);
  EXPECT_EQ(hit.ColorNo, 3);
  // With the colour limit only group 1 counts: 581.
  hit = searcher_.Search(alarm_, SearchRange(s_, false, true, -1, 600, 0, 0), true);
  EXPECT_EQ(hit.RecNo, 581);
  EXPECT_TRUE(hit.Visible);
}

TEST_F(SearcherTest, ListHoldsTheNewestHitsInEitherOrder) {
  const TSearchRange whole = SearchRange(s_, false, true, -1, 600, 0, 0);
  auto lines = searcher_.List(alarm_, whole, false, 3, true);
  EXPECT_EQ(lines, (std::vector<std::string>{"R595 ALARM", "R588 ALARM", "R581 ALARM"}));
  lines = searcher_.List(alarm_, whole, false, 3, false);
  EXPECT_EQ(lines, (std::vector<std::string>{"R581 ALARM", "R588 ALARM", "R595 ALARM"}));
  EXPECT_EQ(searcher_.List(alarm_, whole, false, 0, true).size(), 1u);
  EXPECT_EQ(searcher_.List(alarm_, whole, false, 100000, true).size(), 143u);  // 0, 7, ..., 994
  const auto none = Criteria({"nothing", "", "", "", "", "", "", "", ""});
  EXPECT_TRUE(searcher_.List(none, whole, false, 10, true).empty());
  EXPECT_EQ(searcher_.Processed(), 1000);
}

TEST_F(SearcherTest, ProgressEvery300RecordsAndStop) {
  std::vector<int64_t> seen;
  searcher_.OnProgress = [&](int64_t processed, TDateTime) {
    seen.push_back(processed);
    if (processed >= 600) searcher_.Stop = true;
  };
  const auto none = Criteria({"nothing", "", "", "", "", "", "", "", ""});
  const auto hit = searcher_.Search(none, SearchRange(s_, false, true, -1, 600, 0, 0), false);
  EXPECT_EQ(hit.RecNo, -1);
  EXPECT_EQ(seen, (std::vector<int64_t>{300, 600}));
  EXPECT_EQ(searcher_.Processed(), 600);
}

// The writer caught in the middle of rewriting the record after its pointer:
// the data file holds the new record's first bytes and the old one's rest
// ("FIRE " of "FIRE RESET" over "DOOR ALARM": "FIRE ALARM", which neither
// line says), under the write lock the writer holds while it writes. A run
// that reads its block then must not report the torn text; the whole hit
// elsewhere is reported as read.
TEST(SearcherWhileWriting, AHitTheWriterIsRewritingIsNeverReportedTorn) {
  const int textLength = 30;
  const int recordSize = RecordSizeOf(textLength);
  const int64_t recordCount = 200;
  for (const int64_t newest : {int64_t{120}, recordCount - 1}) {
    SCOPED_TRACE(newest);
    const int64_t rewritten = (newest + 1) % recordCount;
    const int64_t whole = newest - 10;
    testing::TempDir dir;
    ASSERT_TRUE(MakeChannel(dir.Path(), textLength, recordCount, newest, [&](int64_t n) {
      TQuorLine l = testing::RingLine(n);
      if (n == rewritten) l.Text = "DOOR ALARM";
      if (n == whole) l.Text = "FIRE ALARM zone 9";
      return l;
    }));
    std::string torn(static_cast<std::size_t>(recordSize), '\0');
    EncodeRecord(torn.data(), recordSize, 5000.0, "FIRE RESET", 1, false);
    std::string old(static_cast<std::size_t>(recordSize), '\0');
    EncodeRecord(old.data(), recordSize, 1000.0, "DOOR ALARM", 1, false);
    const std::size_t cut = kRecTextOffset + 5;
    torn.replace(cut, torn.size() - cut, old, cut, old.size() - cut);

    const int fd = ::open(dir.File(kDatFileName).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = rewritten * recordSize;
    lock.l_len = recordSize;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    ASSERT_EQ(::pwrite(fd, torn.data(), torn.size(), rewritten * recordSize),
              static_cast<ssize_t>(torn.size()));

    SearchedChannel channel(dir.Path());
    ASSERT_TRUE(channel.opened);
    TReaderStore& store = channel.store;
    TSearcher& searcher = channel.searcher;
    const TSearchCriteria fireAlarm = Criteria({"fire alarm", "", "", "", "", "", "", "", ""});
    const TSearchRange wholeRing = SearchRange(store, false, true, -1, newest, 0, 0);
    EXPECT_EQ(searcher.List(fireAlarm, wholeRing, false, 10, true),
              (std::vector<std::string>{"FIRE ALARM zone 9"}));
    // Searching from the oldest record back, the torn one comes first.
    const TSearchRange fromOldest =
        SearchRange(store, false, false, (rewritten + 1) % recordCount, newest, 0, 0);
    EXPECT_EQ(searcher.Search(fireAlarm, fromOldest, false).RecNo, whole);
    ::close(fd);
  }
}

}  // namespace
}  // namespace quorin
