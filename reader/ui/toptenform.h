// The analysis window "Quorin Analyze": the key definition, the scope, the
// scan's start and stop, the result list of the keys that repeat most, and
// its detail window with the times and the graph of one key.
//
// User-interface thread only (the counting list has its own thread).
#pragma once

#include <QFont>
#include <QMainWindow>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/datetime.h"
#include "reader/analysis.h"
#include "reader/readerstore.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QSpinBox;
class QTableWidget;
class QTimer;
class QTreeWidget;

namespace quorin {

class TMessageBoxService;

// What the analysis window uses of the main window and the program.
struct TAnalyzeServices {
  TReaderStore& Store;  // the open channel's
  TMessageBoxService& Messages;
  const Clock& Time;
  // The newest record the main window has received.
  std::function<int64_t()> NewestRecNo;
  // The time of the top row of the main window's page; false when unused.
  std::function<bool(TDateTime& time)> PageTopTime;
};

class TTTDetailForm;

class TTopTenForm : public QMainWindow {
 public:
  explicit TTopTenForm(TAnalyzeServices services, QWidget* parent = nullptr);
  ~TTopTenForm() override;

  TTTList& List() { return list_; }

  void StartClick();
  void StopClick() { StopAnalysis(); }
  void ShowClick();
  void ClearClick();
  void TimerTick();
  // Opens the detail window for a result row (0-based).
  void OpenDetails(int row);
  // Saves the result list: filterIndex 1 a workbook, 2 a text file.
  void SaveAs(const std::string& fileName, int filterIndex);
  // Ends a running scan (the channel closes, the program ends).
  void StopAnalysis() { list_.StopScan(); }
  // The definition as the settings keep it, and back into the grid.
  std::string AnalyzeDefText() const;
  void SetAnalyzeDefText(const std::string& text);
  // A line the main window received, and records it passed over unread.
  void LineReceived(const TQuorRec& rec) { list_.AddLine(rec); }
  void LinesPassedOver(int64_t first, int64_t count);

  // The save dialog, run modally; tests answer it instead: the name (empty:
  // cancelled) and the filter index (1 workbook, 2 text).
  std::function<std::pair<QString, int>()> RunSaveDialog;
  // The main window's font, which the result list takes when the window
  // shows; unset: the list keeps its own.
  std::function<QFont()> MainFont;

  QTableWidget& Grid() { return *grid_; }
  QComboBox& ScopeCombo() { return *scopeCombo_; }
  QComboBox& FromCombo() { return *fromCombo_; }
  QSpinBox& Threshold() { return *threshold_; }
  QTreeWidget& ListView() { return *listView_; }
  QString ProgressText() const;
  QString StateText() const;
  bool ResultShown() const { return resultShown_; }
  TTTDetailForm& DetailForm() { return *detail_; }
  // The list view's rows as texts: caption then sub-items.
  std::vector<std::vector<std::string>> RowTexts() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TKeyDef ReadGrid() const;
  // Column widths for the rows shown, so that the count column shows.
  void FitColumns(int countColumn);
  void SaveAsClick();

  TAnalyzeServices services_;
  TTTList list_;
  std::vector<TResultRow> shownRows_;
  bool resultShown_ = false;

  QTableWidget* grid_ = nullptr;
  QComboBox* scopeCombo_ = nullptr;
  QComboBox* fromCombo_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QSpinBox* threshold_ = nullptr;
  QTreeWidget* listView_ = nullptr;
  QLabel* state_ = nullptr;
  QTimer* timer_ = nullptr;
  TTTDetailForm* detail_ = nullptr;
};

// The detail window: one key's occurrence times (100 at a time, newest
// first) and a graph of how they spread over time. Works on its own copy of
// the key's details, so a Clear or a new Start never leaves it on freed data.
class TTTDetailForm : public QWidget {
 public:
  explicit TTTDetailForm(QWidget* parent = nullptr);

  void Prepare(TTTTagDetails details);
  void ShowTimes();
  void BuildGraph();
  int Count() const { return static_cast<int>(details_.Occurrences.size()); }
  const std::vector<std::string>& TimeTexts() const { return timeTexts_; }
  const std::vector<int>& Graph() const { return graph_; }
  QWidget& GraphBox() { return *graphBox_; }
  QScrollBar& ScrollBar() { return *scrollBar_; }
  QString LineCountText() const;
  void PaintTimes(QPainter& p);
  void PaintGraph(QPainter& p);

 private:
  TTTTagDetails details_;
  std::vector<std::string> timeTexts_;
  std::vector<int> graph_;
  QLabel* lineCount_ = nullptr;
  QWidget* paintBox_ = nullptr;
  QScrollBar* scrollBar_ = nullptr;
  QWidget* graphBox_ = nullptr;
  QLabel* timeLabel1_ = nullptr;
  QLabel* timeLabel2_ = nullptr;
};

}  // namespace quorin
