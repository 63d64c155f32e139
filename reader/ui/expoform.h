// The export window: the stretch (lines back, time back or a period), the
// filters, the merge with other channels, the format, the file and the zip
// step. The export itself runs on a worker thread (TExportThread); the
// window shows its progress and can stop it.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "common/datetime.h"
#include "reader/export.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimeEdit;
class QTimer;

namespace quorin {

class ProgramStarter;
class TMessageBoxService;
class TReaderSettingsStore;

// What the export window uses of the main window and the program.
struct TExportServices {
  TReaderStore& Store;  // the open channel's
  TReaderSettingsStore& Settings;
  TMessageBoxService& Messages;
  const Clock& Time;
  ProgramStarter& Programs;
  std::function<bool(uint8_t colorNo)> GroupVisible;
  // The newest record the main window has received and its time.
  std::function<int64_t()> NewestRecNo;
  std::function<TDateTime()> NewestTime;
  // The search window's last hit, -1 when none.
  std::function<int64_t()> LastHit;
  // The main window's highlighted record, -1 when none.
  std::function<int64_t()> HighlightRecNo;
  std::function<std::string()> ChannelName;
  std::function<std::string()> DataDir;
};

class TExpoForm : public QDialog {
 public:
  explicit TExpoForm(TExportServices services, QWidget* parent = nullptr);
  ~TExpoForm() override;

  // Opens the window for the open channel.
  void ShowExport();
  // Another channel was opened: the lists that depend on it follow.
  void ChannelChanged();
  void StartClick();
  void StopClick();
  // Stops a running export and waits for its end (the channel closes, the
  // program ends).
  void StopExport();
  bool Busy() const { return thread_.Busy(); }
  // Polls the worker; the timer calls it, tests may too.
  void PollExport();
  // The file choice, run modally; tests answer it instead. Empty: cancelled.
  std::function<QString(const QString& start)> RunBrowse;

  QString StatusText(int panel) const;
  QTabWidget& ScopeSelect() { return *scopeSelect_; }
  QLineEdit& LinesBackEdit() { return *linesBackEdit_; }
  QLineEdit& TimeBackEdit() { return *timeBackEdit_; }
  QLineEdit& FileNameEdit() { return *fileNameEdit_; }
  QComboBox& SaveFormatBox() { return *saveFormatBox_; }
  QCheckBox& MergeBox() { return *mergeBox_; }
  QListWidget& MergeList() { return *mergeList_; }
  QCheckBox& ExcludeMyselfBox() { return *excludeMyselfBox_; }
  QCheckBox& NewestFirstBox() { return *newestFirstBox_; }
  QCheckBox& ZipBox() { return *zipBox_; }
  QCheckBox& ColorGroupsBox() { return *colorGroupsBox_; }
  QCheckBox& ApplySearchBox() { return *applySearchBox_; }
  QComboBox& SavedSearchesCombo() { return *savedSearchesCombo_; }
  void SetLinesFrom(int index);
  void SetTimeUnit(int index);
  void SetTimeFrom(int index);
  void SetPeriod(TDateTime from, TDateTime to);
  // The scope as the window's fields give it now.
  TExportScope ReadScope() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  TExportAnchors Anchors();
  void CalcRange();
  // The open channel's saved searches and the other channels to merge.
  void FillChannelLists();
  // The directory of a row of the merge list, byte for byte.
  std::string MergeDirectory(int row) const;
  void BrowseClick();
  void ShowClick();
  void FormatChange();
  void SetStatus(int panel, const QString& text);
  void ClearStatus();
  // Ends the poll of a run that has ended and shows its result text; false
  // when there is no result to take.
  bool TakeResult(TExportResult& result);
  void EnableControls(bool idle);

  TExportServices services_;
  TExportThread thread_;
  bool built_ = false;  // the controls' change events recalculate once all exist
  QString runName_;     // the name field's text when the running export started
  // The file the last finished run wrote, and the name field's text it was
  // started with.
  std::string lastWritten_;
  QString writtenFromName_;

  QTabWidget* scopeSelect_ = nullptr;
  QLineEdit* linesBackEdit_ = nullptr;
  QRadioButton* linesFrom_[3] = {};
  QLineEdit* timeBackEdit_ = nullptr;
  QRadioButton* timeUnit_[3] = {};
  QRadioButton* timeFrom_[3] = {};
  QDateEdit* fromDate_ = nullptr;
  QTimeEdit* fromTime_ = nullptr;
  QDateEdit* toDate_ = nullptr;
  QTimeEdit* toTime_ = nullptr;
  QLineEdit* fileNameEdit_ = nullptr;
  QComboBox* saveFormatBox_ = nullptr;
  QCheckBox* applySearchBox_ = nullptr;
  QComboBox* savedSearchesCombo_ = nullptr;
  QCheckBox* colorGroupsBox_ = nullptr;
  QCheckBox* mergeBox_ = nullptr;
  QListWidget* mergeList_ = nullptr;
  QCheckBox* excludeMyselfBox_ = nullptr;
  QCheckBox* newestFirstBox_ = nullptr;
  QCheckBox* zipBox_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  QPushButton* browseButton_ = nullptr;
  QLabel* status_[3] = {};
  QTimer* pollTimer_ = nullptr;
};

}  // namespace quorin
