/*
 * Maintains three buffers of lines for the reader window, each indexed from slot 1. LiveLines
 * holds the newest lines first; FillLiveLines fills it from the ring, and each TrueLine pushes it
 * down one slot. PageLines holds the page shown in manual mode, filled by ring walks through
 * Collect. DrawnLines holds the live rows last handed out for drawing. In manual mode the read
 * position is the record of the page's bottom row, and each movement restores that through
 * EndMovement. visible_ masks colour groups when filling and drawing, and the highlight ends once
 * a record arrives while the highlighted record is the newest.
 */
#include "reader/readerview.h"

#include <algorithm>
#include <cstdio>

#include "reader/iterators.h"
#include "store/store_format.h"

namespace quorin {

namespace {
constexpr const char* kCrLf = "\r\n";

// Empties an entry; its text keeps its room for the next channel's lines.
void ClearEntry(TQuorRec& e) {
  e.Used = 0;
  e.RecNo = 0;
  e.Line.DateTime = 0;
  e.Line.Text.clear();
  e.Line.ColorNo = 0;
  e.Line.Blink = 0;
}
}  // namespace

// The store's callbacks capture this, so they call into this view for as long as the store keeps
// them.
TReaderView::TReaderView(TReaderStore& store) : store_(store) {
  visible_.fill(true);
  store_.Store().OnTrueLine = [this](const TQuorinView&, int64_t recNo, const std::string& text,
                                     TDateTime dateTime, uint8_t colorNo, uint8_t bits) {
    TrueLine(recNo, text, dateTime, colorNo, bits);
  };
  store_.Store().OnPassOver = [this](const TQuorinView&, int64_t first, int64_t count) {
    PassOver(first, count);
  };
}

void TReaderView::SetHighlight(int64_t recNo) {
  highlightOn_ = true;
  highlightRecNo_ = recNo;
}

void TReaderView::SetLinesPerPage(int textAreaHeight, int rowHeight) {
  // A 300-pixel area with 14-pixel rows gives 21 rows; a row height below 1 gives 0, and the
  // result never exceeds kLineBufferSize.
  linesPerPage_ = rowHeight < 1 ? 0 : std::clamp(textAreaHeight / rowHeight, 0, kLineBufferSize);
}

void TReaderView::ResetView() {
  manualMode_ = false;
  highlightOn_ = false;
  for (TLineBuffer* lines : {&LiveLines, &DrawnLines, &PageLines})
    for (TQuorRec& e : *lines) ClearEntry(e);
  ClearEntry(NewestLine);
  visible_.fill(true);
}

void TReaderView::ReadLastLine() {
  // The writer names a record in the pointer only once it is whole, so the
  // record the pointer names needs no lock, like the live lines behind it.
  store_.ReadQuorRec(NewestLine, store_.WrapRecordIndex(store_.CurrentIndex()), false);
  NewestLine.Used = 1;
  highlightRecNo_ = NewestLine.RecNo;
}

void TReaderView::FillLiveLines() {
  for (TQuorRec& e : PageLines) e.Used = 0;
  for (TQuorRec& e : LiveLines) e.Used = 0;
  if (!store_.IsOpen()) return;
  // Newest first from slot 1 on, skipping hidden groups, until the buffer is
  // full or the whole ring was looked at.
  const int recordSize = store_.RecordSize();
  int slot = 1;
  IterateRecordsBackward(
      store_.Store().DatHandle(), false, int64_t{kLineBufferSize} * recordSize, recordSize,
      store_.RecordCount(), store_.WrapRecordIndex(store_.ReadIndex()), store_.RecordCount(),
      [&](const char* record, int32_t, int64_t recNo) {
        // A hidden group takes no slot; returning 1 once slot passes kLineBufferSize ends the walk
        // with the buffer full.
        if (!visible_[RecordColorNo(record, recordSize)]) return 0;
        TQuorRec& entry = LiveLines[slot];
        store_.RecordToQuorRec(record, entry);
        entry.RecNo = recNo;
        return ++slot > kLineBufferSize ? 1 : 0;
      },
      0);
}

int64_t TReaderView::PollStore() {
  if (!store_.IsOpen()) return 0;
  return store_.Store().Follow(kLineBufferSize);
}

void TReaderView::TrueLine(int64_t recNo, const std::string& text, TDateTime dateTime,
                           uint8_t colorNo, uint8_t bits) {
  TQuorRec entry;
  entry.Used = 1;
  entry.RecNo = recNo;
  entry.Line.Text = text;
  entry.Line.DateTime = dateTime;
  entry.Line.ColorNo = colorNo;
  entry.Line.Blink = bits & kBitsBlink;
  // Without a pinned highlight the highlight follows each arriving record; in live mode so does
  // the read position.
  if (!highlightOn_) highlightRecNo_ = recNo;
  if (!manualMode_) store_.SetReadPosition(recNo);
  // A highlighted record stays highlighted only until a record arrives after it.
  if (highlightOn_ && highlightRecNo_ == NewestLine.RecNo) highlightOn_ = false;
  if (OnLineReceived) OnLineReceived(entry);
  // Slots 1 to the second-to-last move up by one, the last live line drops off, and slot 0 is
  // untouched.
  std::move_backward(LiveLines.begin() + 1, LiveLines.end() - 1, LiveLines.end());
  // Copied into slot 1 before the move into NewestLine, which leaves entry unspecified.
  LiveLines[1] = entry;
  NewestLine = std::move(entry);
}

void TReaderView::PassOver(int64_t first, int64_t count) {
  if (count <= 0) return;
  if (OnLinesPassedOver) OnLinesPassedOver(first, count);
  const int64_t last = store_.WrapRecordIndex(first + count - 1);
  if (highlightOn_) {
    // TrueLine ends the highlight at the record that arrives after the
    // highlighted one became the newest, and from the record after that on
    // the highlight record follows the newest again.
    int64_t endsAt = -1;  // index in this stretch, 0 = first
    if (highlightRecNo_ == NewestLine.RecNo) {
      endsAt = 0;
    } else if (highlightRecNo_ >= 0 && highlightRecNo_ < store_.RecordCount()) {
      const int64_t d = store_.WrapRecordIndex(highlightRecNo_ - first);
      // For first 10 and count 5 (records 10 to 14): highlight 12 gives endsAt 3, so it goes off
      // and moves to 14; highlight 13 gives endsAt 4, so it goes off but stays 13; highlight 14
      // stays on.
      if (d < count - 1) endsAt = d + 1;
    }
    if (endsAt >= 0) {
      highlightOn_ = false;
      if (endsAt < count - 1) highlightRecNo_ = last;
    }
  } else {
    highlightRecNo_ = last;
  }
  if (!manualMode_) store_.SetReadPosition(last);
  // Only RecNo changes; the rest of NewestLine still describes the last line TrueLine delivered.
  NewestLine.RecNo = last;
}

void TReaderView::RefreshView() {
  if (!manualMode_) return;
  ClearPage();
  // Filling backward into the bottom slot makes the page end at the read position.
  FillPageBackward(linesPerPage_, store_.ReadIndex(), linesPerPage_);
}

void TReaderView::SetTrueMode() {
  manualMode_ = false;
}

void TReaderView::SetManualMode() {
  if (manualMode_) return;
  manualMode_ = true;
  store_.SetReadPosition(NewestLine.RecNo);
  RefreshView();
}

void TReaderView::EndMovement() {
  // Keeps the manual-mode rule that the read position is the bottom row's record.
  if (linesPerPage_ > 0 && PageLines[linesPerPage_].Used)
    store_.SetReadPosition(PageLines[linesPerPage_].RecNo);
}

bool TReaderView::LineUp() {
  if (!CanMove()) return false;
  SetManualMode();
  const int64_t p = store_.WrapRecordIndex(PageLines[1].RecNo - 1);
  // The record before the oldest is the newest, so p equal to CurrentIndex means the top row is
  // already the oldest.
  if (PageLines[1].Used && p != store_.CurrentIndex()) {
    ShiftPageDown(1);
    // Collect counts only visible records, so the new top row is the nearest visible record at or
    // before p.
    FillPageBackward(1, p, 1);
  }
  EndMovement();
  return true;
}

bool TReaderView::LineDown() {
  if (!CanMove()) return false;
  SetManualMode();
  // The bottom row is the read position; at the newest nothing lies below it.
  if (PageLines[1].Used && store_.ReadIndex() != store_.CurrentIndex()) {
    ShiftPageUp(1);
    FillPageForward(1, store_.WrapRecordIndex(store_.ReadIndex() + 1), linesPerPage_);
  }
  EndMovement();
  return true;
}

bool TReaderView::PageUp() {
  if (!CanMove()) return false;
  SetManualMode();
  const int lpp = linesPerPage_;
  if (PageLines[1].Used && PageLines[lpp].Used) {
    const int64_t d = store_.RecordsFromNewest();
    int64_t e = -1;
    if (int64_t{2} * lpp < d) {
      // The top row becomes the bottom row; a page of one row moves by one.
      e = lpp > 1 ? PageLines[1].RecNo : store_.WrapRecordIndex(PageLines[1].RecNo - 1);
    } else if (const int64_t x = d - lpp; x > 0) {
      // d counts from the oldest to the bottom row: with 20 rows and d 30, x is 10 and the page
      // ends up starting at the oldest; d of 20 or less leaves the page unchanged.
      e = store_.WrapRecordIndex(PageLines[lpp].RecNo - x);
    }
    if (e >= 0) {
      ClearPage();
      FillPageBackward(lpp, e, lpp);
    }
  }
  EndMovement();
  return true;
}

bool TReaderView::PageDown() {
  if (!CanMove()) return false;
  SetManualMode();
  const int lpp = linesPerPage_;
  if (PageLines[1].Used && PageLines[lpp].Used) {
    const int64_t b = store_.RecordsBehindNewest();
    // The bottom row becomes the top row; a page of one row moves by one.
    const int64_t s = b < lpp   ? store_.WrapRecordIndex(PageLines[1].RecNo + b)
                      : lpp > 1 ? PageLines[lpp].RecNo
                                : store_.WrapRecordIndex(PageLines[1].RecNo + 1);
    ClearPage();
    FillPageForward(lpp, s, 1);
  }
  EndMovement();
  return true;
}

bool TReaderView::PageUpFive() {
  bool moved = false;
  // PageUp comes first in the ||, so all five calls run even after one has moved.
  for (int i = 0; i < 5; ++i) moved = PageUp() || moved;
  return moved;
}

bool TReaderView::PageDownFive() {
  bool moved = false;
  for (int i = 0; i < 5; ++i) moved = PageDown() || moved;
  return moved;
}

bool TReaderView::Home() {
  if (!manualMode_ || !store_.IsOpen()) return false;
  GoToRecord(NewestLine.RecNo);
  return true;
}

void TReaderView::GoToRecord(int64_t recNo) {
  store_.SetReadPosition(recNo);
  RefreshView();
}

int64_t TReaderView::ScrollMaximum() const {
  return std::max<int64_t>(0, store_.RecordCount() - 1);
}

int64_t TReaderView::ScrollPosition() const {
  if (!manualMode_) return ScrollMaximum();
  // With 1000 records and 30 after the read position, 999 - 30 = 969.
  return std::max<int64_t>(0, ScrollMaximum() - store_.RecordsBehindNewest());
}

int64_t TReaderView::RecordAtScrollPosition(int64_t& position) const {
  if (position < linesPerPage_ - 2) position = linesPerPage_ - 1;
  position = std::clamp<int64_t>(position, 0, ScrollMaximum());
  // With 1000 records, position 999 maps to the newest and 979 to 20 records before it; positions
  // below linesPerPage_ - 2 are raised to linesPerPage_ - 1 and written back.
  return store_.WrapRecordIndex(NewestLine.RecNo - (ScrollMaximum() - position));
}

void TReaderView::ShowAllPanelGroups() {
  // Groups from kPanelGroupCount on keep their visibility.
  std::fill(visible_.begin(), visible_.begin() + kPanelGroupCount, true);
}

void TReaderView::HidePanelGroups() {
  std::fill(visible_.begin(), visible_.begin() + kPanelGroupCount, false);
}

void TReaderView::ShowOnlyGroup(int group) {
  visible_.fill(false);
  // The mask keeps the index within 0 to 255, the range of a uint8_t colour number.
  visible_[group & 0xFF] = true;
}

void TReaderView::ToggleGroup(int group) {
  visible_[group & 0xFF] = !visible_[group & 0xFF];
}

std::string TReaderView::PanelCaption(int group, bool visible) {
  if (!visible) return "X";
  return group == 0 ? "Std" : std::to_string(group);
}

std::vector<TLiveRow> TReaderView::LiveRows() {
  std::vector<TLiveRow> rows;
  if (linesPerPage_ <= 0) return rows;
  for (int i = 1; i <= kLineBufferSize && static_cast<int>(rows.size()) < linesPerPage_; ++i) {
    const TQuorRec& entry = LiveLines[i];
    if (!entry.Used || !visible_[entry.Line.ColorNo]) continue;
    // With 3 rows, the newest visible line goes to row 3, the next to row 2, and so on upward.
    const int row = linesPerPage_ - static_cast<int>(rows.size());
    DrawnLines[row] = entry;
    // The returned pointers point into DrawnLines, so its next change alters what they show.
    rows.push_back({row, &DrawnLines[row], IsHighlighted(entry)});
  }
  return rows;
}

const TQuorRec* TReaderView::RecordAtRow(int row) const {
  if (row < 1 || row > linesPerPage_) return nullptr;
  // Manual mode reads the page; live mode reads the rows last built by LiveRows.
  const TQuorRec& entry = manualMode_ ? PageLines[row] : DrawnLines[row];
  return entry.Used ? &entry : nullptr;
}

std::string TReaderView::ManualPageText() const {
  std::string text;
  for (int r = 1; r <= linesPerPage_; ++r)
    if (PageLines[r].Used && !PageLines[r].Line.Text.empty())
      text += PageLines[r].Line.Text + kCrLf;
  return text;
}

std::string TReaderView::LivePageText() const {
  std::string text;
  for (int r = 1; r <= linesPerPage_; ++r)
    if (DrawnLines[r].Used && !DrawnLines[r].Line.Text.empty())
      text += DrawnLines[r].Line.Text + kCrLf;
  return text;
}

std::string TReaderView::PositionText() const {
  // Newest record, scroll maximum and read position, e.g. "57:999 [40]".
  return std::to_string(NewestLine.RecNo) + ":" + std::to_string(ScrollMaximum()) + " [" +
         std::to_string(store_.ReadIndex()) + "]";
}

void TReaderView::ClearPage() {
  for (int r = 1; r <= linesPerPage_; ++r) PageLines[r].Used = 0;
}

void TReaderView::ShiftPageUp(int n) {
  if (linesPerPage_ < n) return ClearPage();
  // With 4 rows and n 1, rows 2 to 4 move to 1 to 3 and row 4 is marked unused; n above the page
  // height clears it.
  for (int i = 1; i <= linesPerPage_ - n; ++i) PageLines[i] = PageLines[i + n];
  for (int i = linesPerPage_ - n + 1; i <= linesPerPage_; ++i) PageLines[i].Used = 0;
}

void TReaderView::ShiftPageDown(int n) {
  if (linesPerPage_ < n) return ClearPage();
  for (int i = linesPerPage_; i >= n + 1; --i) PageLines[i] = PageLines[i - n];
  for (int i = 1; i <= n; ++i) PageLines[i].Used = 0;
}

int32_t TReaderView::Collect(const char* record, int64_t recNo, bool backward) {
  const int recordSize = store_.RecordSize();
  const uint8_t colorNo = RecordColorNo(record, recordSize);
  // Returning before scanLeft_ is decremented makes the Fill functions' count cover visible
  // records only.
  if (!visible_[colorNo]) return 0;
  TQuorRec& slot = PageLines[pageSlot_];
  store_.RecordToQuorRec(record, slot);
  slot.RecNo = recNo;
  if (backward) {
    if (--pageSlot_ <= 0) return 1;
  } else {
    // Forward fills stop past the last page row (at least row 1) or past the buffer; backward ones
    // stop after slot 1.
    if (++pageSlot_ > std::max(linesPerPage_, 1) || pageSlot_ > kLineBufferSize) return 1;
  }
  return --scanLeft_ <= 0 ? 1 : 0;
}

void TReaderView::FillPageBackward(int64_t count, int64_t from, int slot) {
  if (!store_.IsOpen() || count <= 0 || slot < 1 || slot > kLineBufferSize) return;
  // pageSlot_ and scanLeft_ are Collect's shared state for this walk and must be set before it
  // starts.
  pageSlot_ = slot;
  scanLeft_ = count;
  IterateRecordsBackward(
      store_.Store().DatHandle(), false, count * store_.RecordSize(), store_.RecordSize(),
      store_.RecordCount(), store_.WrapRecordIndex(from), store_.RecordCount(),
      [this](const char* record, int32_t, int64_t recNo) { return Collect(record, recNo, true); },
      0);
}

void TReaderView::FillPageForward(int64_t count, int64_t from, int slot) {
  if (!store_.IsOpen() || count <= 0 || slot < 1 || slot > kLineBufferSize) return;
  pageSlot_ = slot;
  scanLeft_ = count;
  IterateRecordsForward(
      store_.Store().DatHandle(), false, count * store_.RecordSize(), store_.RecordSize(),
      store_.RecordCount(), store_.WrapRecordIndex(from), store_.RecordCount(),
      [this](const char* record, int32_t, int64_t recNo) { return Collect(record, recNo, false); },
      0);
}

}  // namespace quorin
