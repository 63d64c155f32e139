// The reader's view of a channel, without any window: the three line
// buffers, live (true) and paging (manual) mode, following the store, the
// page fills over the ring, line and page movement, the scroll bar's
// figures and the colour groups shown. The main window paints from it.
//
// True mode shows LiveLines, newest at the bottom. Manual mode shows
// PageLines[1 .. LinesPerPage], oldest at the top; the read position is the
// bottom row's record. Hidden colour groups are skipped in both.
//
// Threads: the user-interface thread, like the store it reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/line.h"
#include "reader/readerstore.h"

namespace quorin {

inline constexpr int kLineBufferSize = 350;
inline constexpr int kPanelGroupCount = 17;  // colour groups 0..16 have a panel

// Entries 1 .. 350; entry 0 is never used.
using TLineBuffer = std::array<TQuorRec, kLineBufferSize + 1>;

// One row that true mode draws.
struct TLiveRow {
  int Row = 0;  // 1 = top
  const TQuorRec* Entry = nullptr;
  bool Highlighted = false;
};

class TReaderView {
 public:
  explicit TReaderView(TReaderStore& store);

  // Told of every line followed from the store: each record reported, and
  // the records passed over unread (for counts that must see every line).
  std::function<void(const TQuorRec& entry)> OnLineReceived;
  std::function<void(int64_t first, int64_t count)> OnLinesPassedOver;

  TLineBuffer LiveLines;
  TLineBuffer DrawnLines;
  TLineBuffer PageLines;
  TQuorRec NewestLine;

  bool ManualMode() const { return manualMode_; }
  int LinesPerPage() const { return linesPerPage_; }
  bool HighlightOn() const { return highlightOn_; }
  int64_t HighlightRecNo() const { return highlightRecNo_; }
  void SetHighlight(int64_t recNo);
  bool GroupVisible(int group) const { return visible_[group & 0xFF]; }
  bool StoreOpen() const { return store_.IsOpen(); }
  TReaderStore& Store() { return store_; }

  // Rows that fit a text area of that height, 0 .. 350; a row height below 1
  // fits none.
  void SetLinesPerPage(int textAreaHeight, int rowHeight);

  // At every channel open: true mode, every group shown, empty buffers, no
  // highlight.
  void ResetView();
  // The store's newest record becomes NewestLine and the highlight record.
  void ReadLastLine();
  // LiveLines from the newest 350 records (channel open).
  void FillLiveLines();
  // Takes what the writer appended since the last call: the newest 350
  // records through TrueLine, older ones of a larger backlog through
  // PassOver, so a poll costs the same whatever the backlog; the number of
  // new records.
  int64_t PollStore();
  // One record the store reports, oldest first.
  void TrueLine(int64_t recNo, const std::string& text, TDateTime dateTime, uint8_t colorNo,
                uint8_t bits);
  // Records first .. first + count - 1 (wrapping), left unread because
  // newer ones push them out of the live lines: the highlight, the read
  // position and the newest record number end as TrueLine would leave them.
  void PassOver(int64_t first, int64_t count);

  // Manual mode: the page ending at the read position is read again.
  void RefreshView();
  void SetTrueMode();
  void SetManualMode();

  // Movements: nothing without an open store or with no row; each switches
  // to manual mode first. True when the page was worked on.
  bool LineUp();
  bool LineDown();
  bool PageUp();
  bool PageDown();
  bool PageUpFive();
  bool PageDownFive();
  // Manual mode only: back to the newest record.
  bool Home();
  // Manual mode: read position := recNo wrapped, page read again.
  void GoToRecord(int64_t recNo);

  // Scroll bar: 0 .. RecordCount - 1; the position says how many records lie
  // after the bottom row.
  int64_t ScrollMaximum() const;
  int64_t ScrollPosition() const;
  int ScrollPageStep() const { return linesPerPage_ > 0 ? linesPerPage_ : 1; }
  // The record a scroll-bar position stands for (a position in the top page
  // is raised to the first full page); the position is corrected in place.
  int64_t RecordAtScrollPosition(int64_t& position) const;

  // Colour groups.
  void ShowAllPanelGroups();  // 0..16 shown
  void HidePanelGroups();     // 0..16 hidden
  void ShowOnlyGroup(int group);
  void ToggleGroup(int group);
  // "Std" for 0, the number, or "X" while hidden.
  static std::string PanelCaption(int group, bool visible);

  // True mode: the rows to draw, bottom row first; DrawnLines is updated.
  std::vector<TLiveRow> LiveRows();
  bool IsHighlighted(const TQuorRec& entry) const {
    return highlightOn_ && entry.RecNo == highlightRecNo_;
  }
  // The record drawn in row (1-based) in the current mode, null when none.
  const TQuorRec* RecordAtRow(int row) const;

  // Texts of the shown page, top to bottom, each followed by CR LF.
  std::string ManualPageText() const;
  std::string LivePageText() const;
  // "<newest>:<last record number> [<read position>]".
  std::string PositionText() const;

  // Page fills, used by the movements; exposed for the search window.
  void ClearPage();
  void ShiftPageUp(int n);
  void ShiftPageDown(int n);
  void FillPageBackward(int64_t count, int64_t from, int slot);
  void FillPageForward(int64_t count, int64_t from, int slot);

 private:
  bool CanMove() const { return store_.IsOpen() && linesPerPage_ > 0; }
  void EndMovement();
  int32_t Collect(const char* record, int64_t recNo, bool backward);

  TReaderStore& store_;
  bool manualMode_ = false;
  bool highlightOn_ = false;
  int64_t highlightRecNo_ = 0;
  std::array<bool, 256> visible_{};
  int linesPerPage_ = 0;
  int64_t scanLeft_ = 0;
  int pageSlot_ = 0;
};

}  // namespace quorin
