// The search window: nine terms in three groups, an optional period, the
// colour limit and the start position; steps from hit to hit moving the
// main window's view, or collects every hit into the result list.
// User-interface thread only.
#pragma once

#include <QDialog>
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "reader/search.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPrinter;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace quorin {

class TListForm;
class TListInfoForm;
class TMessageBoxService;
class TReaderSettingsStore;

// What the search window uses of the main window and the program.
struct TSearchServices {
  TReaderStore& Store;
  TReaderSettingsStore& Settings;
  TMessageBoxService& Messages;
  std::function<void()> SetManualMode;
  std::function<bool(uint8_t colorNo)> GroupVisible;
  // The newest record the main window has received.
  std::function<int64_t()> NewestRecNo;
  std::function<TDateTime()> NewestTime;
  // Highlights the hit and moves the view to it when it is not on the page.
  std::function<void(int64_t recNo)> ShowHit;
  std::function<std::string()> ChannelName;
  std::function<std::string()> DataDir;
  // The printer the reader prints on.
  QPrinter& Printer;
};

class TSearchForm : public QDialog {
 public:
  TSearchForm(TSearchServices services, QWidget* parent = nullptr);
  ~TSearchForm() override;

  // The list-limit dialog, run modally; tests answer it instead.
  std::function<int(TListInfoForm&)> RunListInfo;
  // How often a run updates the windows and lets pending input (Stop,
  // Escape) through; tests that watch each step set 0.
  std::chrono::milliseconds RefreshInterval{20};

  void SearchClick();
  void StopClick() {
    searching_ = false;
    searcher_.Stop = true;
  }
  void ListClick();
  void SaveSearch(const std::string& name);
  void LoadSavedSearch(const std::string& name);
  // Prints the result list with the expression in its header.
  bool PrintList(std::string& errorText);
  void SetTerm(int i, const std::string& cp1252);
  void SetNegate(bool on);
  void SetFromNewest(bool on);
  void SetLimitColour(bool on);
  // The period; enables the pickers and finds its records.
  void SetPeriod(bool on, TDateTime from, TDateTime to);

  int64_t LastPos() const { return lastPos_; }
  bool Searching() const { return searching_; }
  QString FoundText() const;
  bool FoundShown() const;
  std::string ExpressionText();
  std::string SavedSearchText() const;
  TListForm& ListForm() { return *listForm_; }
  TListInfoForm& ListInfoForm() { return *listInfoForm_; }
  QComboBox& SavedCombo() { return *savedCombo_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool PrepareSearch();
  void CopyTermsToCriteria();
  void TimePeriodChange();
  void LimitTimeChanged();
  void ShowProgress(int64_t processed, TDateTime recordTime);
  // Hands the lines a list run found to the list window, in one batch: at
  // the run's end (all), else once the run has examined, since the last
  // batch, kListPace times as many records as the list shows. The list lays
  // all its lines out again after each batch, so that costs a small part of
  // the run however many lines it finds, and the list still grows while the
  // run goes on.
  void PutFoundLines(int64_t processed, bool all);
  void ShowFoundText(const QString& text);
  void FillSavedCombo();
  void SaveClick();
  TSavedSearch Current() const;

  TSearchServices services_;
  TSearcher searcher_;
  TSearchCriteria criteria_;
  bool searching_ = false;
  int64_t lastPos_ = -1;
  int64_t toScan_ = 0;
  std::chrono::steady_clock::time_point refreshedAt_;
  int64_t fromIndex_ = 0, toIndex_ = 0;
  bool periodHoldsRecords_ = true;
  TSearchRange range_;
  std::vector<std::string> foundLines_;  // newest first, not in the list yet
  int64_t foundLinesPutAt_ = 0;          // records examined at the last batch
  bool newestFirst_ = false;

  std::array<QLineEdit*, kSearchTerms> edits_{};
  QCheckBox* notBox_ = nullptr;
  QCheckBox* limitTimeBox_ = nullptr;
  QDateEdit* fromDate_ = nullptr;
  QTimeEdit* fromTime_ = nullptr;
  QDateEdit* toDate_ = nullptr;
  QTimeEdit* toTime_ = nullptr;
  QCheckBox* limitColorBox_ = nullptr;
  QRadioButton* fromLast_ = nullptr;
  QRadioButton* fromNewest_ = nullptr;
  QComboBox* savedCombo_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* foundLabel_ = nullptr;
  QLabel* dateTimeLabel_ = nullptr;
  TListForm* listForm_ = nullptr;
  TListInfoForm* listInfoForm_ = nullptr;
};

}  // namespace quorin
