#include "reader/readerview.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/testsupport/test_support.h"
#include "reader/tests/reader_fixture.h"

namespace quorin {
namespace {

using testing::MakeChannel;

class ReaderViewTest : public ::testing::Test {
 protected:
  // A ring of `count` records "R<n>" (colour group n % 4) whose newest is
  // `current`, opened like a channel: live lines filled, true mode.
  void Open(int64_t count, int64_t current, int linesPerPage) {
    ASSERT_TRUE(MakeChannel(dir_.Path(), 20, count, current));
    q_.Setup(1, dir_.Path());
    std::string err;
    ASSERT_TRUE(q_.Open(err)) << err;
    view_.ResetView();
    view_.ReadLastLine();
    view_.FillLiveLines();
    view_.SetLinesPerPage(linesPerPage * 10, 10);
  }
  std::vector<int64_t> Page() const {
    std::vector<int64_t> recs;
    for (int r = 1; r <= view_.LinesPerPage(); ++r)
      recs.push_back(view_.PageLines[r].Used ? view_.PageLines[r].RecNo : -1);
    return recs;
  }
  using Recs = std::vector<int64_t>;

  testing::TempDir dir_;
  TQuorinView q_;
  TReaderStore store_{q_};
  TReaderView view_{store_};
};

TEST_F(ReaderViewTest, LiveRowsShowTheNewestAtTheBottom) {
  Open(20, 4, 5);
  EXPECT_EQ(view_.NewestLine.RecNo, 4);
  EXPECT_EQ(view_.LiveLines[1].RecNo, 4);
  EXPECT_EQ(view_.LiveLines[20].RecNo, 5);
  EXPECT_FALSE(view_.LiveLines[21].Used);  // fewer records than the buffer holds
  const auto rows = view_.LiveRows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].Row, 5);
  EXPECT_EQ(rows[0].Entry->RecNo, 4);
  EXPECT_EQ(rows[4].Row, 1);
  EXPECT_EQ(rows[4].Entry->RecNo, 0);
  EXPECT_EQ(view_.LivePageText(), "R0\r\nR1\r\nR2\r\nR3\r\nR4\r\n");
  EXPECT_EQ(view_.ScrollPosition(), 19);
}

TEST_F(ReaderViewTest, PagingFromTheNewestBackAcrossTheWrap) {
  Open(20, 4, 5);
  view_.SetManualMode();
  EXPECT_EQ(Page(), (Recs{0, 1, 2, 3, 4}));
  struct Step {
    bool (TReaderView::*move)();
    Recs page;
  } steps[] = {
      {&TReaderView::PageUp, {16, 17, 18, 19, 0}},  // across the ring's end
      {&TReaderView::PageUp, {12, 13, 14, 15, 16}},
      {&TReaderView::PageUp, {8, 9, 10, 11, 12}},
      // Less than two pages from the oldest record: the oldest page.
      {&TReaderView::PageUp, {5, 6, 7, 8, 9}},
      {&TReaderView::PageUp, {5, 6, 7, 8, 9}},
      {&TReaderView::LineUp, {5, 6, 7, 8, 9}},  // the top row is the oldest
      {&TReaderView::LineDown, {6, 7, 8, 9, 10}},
      {&TReaderView::PageDown, {10, 11, 12, 13, 14}},
      {&TReaderView::PageDown, {14, 15, 16, 17, 18}},
      {&TReaderView::PageDown, {18, 19, 0, 1, 2}},
      {&TReaderView::PageDown, {0, 1, 2, 3, 4}},  // ends at the newest
      {&TReaderView::LineDown, {0, 1, 2, 3, 4}},  // the bottom row is the newest
      {&TReaderView::LineUp, {19, 0, 1, 2, 3}},
  };
  for (const Step& s : steps) {
    (view_.*s.move)();
    EXPECT_EQ(Page(), s.page);
    EXPECT_EQ(store_.ReadIndex(), s.page.back());
  }
  EXPECT_EQ(view_.ScrollPosition(), 18);  // one record after the bottom row
  EXPECT_EQ(view_.PositionText(), "4:19 [3]");
  EXPECT_TRUE(view_.Home());
  EXPECT_EQ(Page(), (Recs{0, 1, 2, 3, 4}));
}

TEST_F(ReaderViewTest, HiddenGroupsAreSkippedAndFillsGoRoundTheRing) {
  Open(20, 4, 5);
  view_.SetManualMode();
  view_.ShowOnlyGroup(3);  // records 3, 7, 11, 15, 19
  view_.RefreshView();
  EXPECT_EQ(Page(), (Recs{7, 11, 15, 19, 3}));
  EXPECT_EQ(view_.ManualPageText(), "R7\r\nR11\r\nR15\r\nR19\r\nR3\r\n");
  view_.SetLinesPerPage(70, 10);  // more rows than the group has records
  view_.RefreshView();
  EXPECT_EQ(Page(), (Recs{-1, -1, 7, 11, 15, 19, 3}));
  EXPECT_EQ(TReaderView::PanelCaption(3, view_.GroupVisible(3)), "3");
  EXPECT_EQ(TReaderView::PanelCaption(0, view_.GroupVisible(0)), "X");
  view_.ShowAllPanelGroups();
  EXPECT_EQ(TReaderView::PanelCaption(0, view_.GroupVisible(0)), "Std");
  view_.HidePanelGroups();
  view_.ToggleGroup(2);
  view_.SetTrueMode();
  const auto rows = view_.LiveRows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].Entry->RecNo, 2);
  EXPECT_EQ(rows[1].Entry->RecNo, 18);
}

TEST_F(ReaderViewTest, NoRowsMeansNoMovement) {
  Open(20, 4, 0);
  EXPECT_EQ(view_.LinesPerPage(), 0);
  EXPECT_FALSE(view_.LineUp());
  EXPECT_FALSE(view_.PageDown());
  EXPECT_TRUE(view_.LiveRows().empty());
  int64_t position = 0;
  EXPECT_EQ(view_.RecordAtScrollPosition(position), 5);  // the oldest record
  view_.SetLinesPerPage(10, 0);                          // a font with no height
  EXPECT_EQ(view_.LinesPerPage(), 0);
}

TEST_F(ReaderViewTest, OneRecordRingAndOneRowWindow) {
  Open(1, 0, 1);
  view_.SetManualMode();
  EXPECT_EQ(Page(), (Recs{0}));
  for (auto move : {&TReaderView::LineUp, &TReaderView::LineDown, &TReaderView::PageUp,
                    &TReaderView::PageDown, &TReaderView::PageUpFive}) {
    (view_.*move)();
    EXPECT_EQ(Page(), (Recs{0}));
  }
  EXPECT_EQ(view_.ScrollMaximum(), 0);
  EXPECT_EQ(view_.ScrollPosition(), 0);
}

TEST_F(ReaderViewTest, PagesOfOneRowMoveByOneRecord) {
  Open(20, 4, 1);
  view_.SetManualMode();
  EXPECT_EQ(Page(), (Recs{4}));
  struct Step {
    bool (TReaderView::*move)();
    Recs page;
  } steps[] = {
      {&TReaderView::PageUp, {3}},      {&TReaderView::PageUp, {2}},
      {&TReaderView::PageDown, {3}},    {&TReaderView::PageDown, {4}},
      {&TReaderView::PageDown, {4}},     // the newest record
      {&TReaderView::PageUpFive, {19}},  // across the ring's end
  };
  for (const Step& s : steps) {
    (view_.*s.move)();
    EXPECT_EQ(Page(), s.page);
    EXPECT_EQ(store_.ReadIndex(), s.page.back());
  }
  // Down to the oldest record, where page up stops.
  view_.GoToRecord(6);
  view_.PageUp();
  EXPECT_EQ(Page(), (Recs{5}));
  view_.PageUp();
  EXPECT_EQ(Page(), (Recs{5}));
}

TEST_F(ReaderViewTest, ScrollPositionsMapToRecords) {
  Open(20, 4, 5);
  int64_t position = 19;
  EXPECT_EQ(view_.RecordAtScrollPosition(position), 4);
  position = 0;  // the top: raised to the first full page
  EXPECT_EQ(view_.RecordAtScrollPosition(position), 9);
  EXPECT_EQ(position, 4);
  position = 10;
  EXPECT_EQ(view_.RecordAtScrollPosition(position), 15);
}

TEST_F(ReaderViewTest, NewRecordsWhileFollowing) {
  Open(20, 4, 5);
  TQuorin writer;
  writer.Setup(1, dir_.Path(), "", 0, 0);
  std::string err;
  ASSERT_TRUE(writer.Open(false, false, err)) << err;

  // True mode: the new record is the bottom row and the read position.
  ASSERT_TRUE(writer.AddLine("NEW1", 2, 2000.0, 1));
  EXPECT_EQ(view_.PollStore(), 1);
  EXPECT_EQ(view_.NewestLine.RecNo, 5);
  EXPECT_EQ(view_.LiveRows()[0].Entry->Line.Text, "NEW1");
  EXPECT_EQ(store_.ReadIndex(), 5);

  // A highlighted newest record loses its highlight when the next arrives.
  view_.SetHighlight(5);
  EXPECT_TRUE(view_.IsHighlighted(view_.LiveLines[1]));

  // Manual mode: the page stays, the scroll bar moves up by one.
  view_.SetManualMode();
  const Recs page = Page();
  const int64_t position = view_.ScrollPosition();
  ASSERT_TRUE(writer.AddLine("NEW2", 2, 2001.0, 0));
  EXPECT_EQ(view_.PollStore(), 1);
  EXPECT_EQ(Page(), page);
  EXPECT_EQ(view_.ScrollPosition(), position - 1);
  EXPECT_FALSE(view_.HighlightOn());
  EXPECT_EQ(view_.HighlightRecNo(), 5);
  EXPECT_EQ(view_.PositionText(), "6:19 [5]");
  EXPECT_EQ(view_.PollStore(), 0);
}

// A channel opened like the reader opens it.
struct OpenedView {
  TQuorinView q;
  TReaderStore store{q};
  TReaderView view{store};
  explicit OpenedView(const std::string& dir) {
    q.Setup(1, dir);
    std::string err;
    EXPECT_TRUE(q.Open(err)) << err;
    view.ResetView();
    view.ReadLastLine();
    view.FillLiveLines();
    view.SetLinesPerPage(50, 10);
  }
};

TEST(ReaderViewBacklog, LeavesTheViewAsTakingEveryRecordWould) {
  // A backlog of 1800 records, more than a block, from near the ring's end
  // round past its start: 1501 .. 1999, then 0 .. 1300. The poll reads the
  // newest 350 (951 .. 1300) and passes over 1501 .. 950.
  constexpr int64_t kCount = 2000;
  constexpr int kTextLength = 255;
  ASSERT_LT(kFollowBlockBytes / RecordSizeOf(kTextLength), 1800);
  struct Case {
    const char* name;
    bool manual;
    int64_t highlight;  // -1: none
  } cases[] = {
      {"true mode", false, -1},
      {"manual mode keeps its read position", true, -1},
      {"highlight on the newest", false, 1500},
      {"highlight among the passed over", false, 1700},
      {"highlight on the last but one passed over", false, 949},
      {"highlight on the last passed over", false, 950},
      {"highlight among the records read", false, 1100},
      {"highlight outside the ring", false, kCount + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    ASSERT_TRUE(MakeChannel(dir.Path(), kTextLength, kCount, 1500));
    OpenedView polled(dir.Path());
    OpenedView every(dir.Path());
    for (OpenedView* v : {&polled, &every}) {
      if (c.highlight >= 0) v->view.SetHighlight(c.highlight);
      if (c.manual) v->view.SetManualMode();
    }
    const int64_t pointer = 1300;
    testing::WriteFile(dir.Path() + kPekFileName,
                       std::string(reinterpret_cast<const char*>(&pointer), 8));
    EXPECT_EQ(polled.view.PollStore(), 1800);
    EXPECT_EQ(every.q.Follow(), 1800);  // every record through TrueLine

    const TReaderView& a = polled.view;
    const TReaderView& b = every.view;
    EXPECT_EQ(a.LiveLines[1].RecNo, 1300);
    EXPECT_EQ(a.LiveLines[kLineBufferSize].RecNo, 951);
    for (int i = 1; i <= kLineBufferSize; ++i) {
      ASSERT_EQ(a.LiveLines[i].Used, b.LiveLines[i].Used) << i;
      ASSERT_EQ(a.LiveLines[i].RecNo, b.LiveLines[i].RecNo) << i;
      ASSERT_EQ(a.LiveLines[i].Line.Text, b.LiveLines[i].Line.Text) << i;
    }
    EXPECT_EQ(a.NewestLine.RecNo, b.NewestLine.RecNo);
    EXPECT_EQ(a.NewestLine.Line.Text, "R1300");
    EXPECT_EQ(a.HighlightOn(), b.HighlightOn());
    EXPECT_EQ(a.HighlightRecNo(), b.HighlightRecNo());
    EXPECT_EQ(polled.store.ReadIndex(), every.store.ReadIndex());
    EXPECT_EQ(polled.store.ReadIndex(), c.manual ? 1500 : 1300);
    EXPECT_EQ(polled.view.PollStore(), 0);
  }
}

}  // namespace
}  // namespace quorin
