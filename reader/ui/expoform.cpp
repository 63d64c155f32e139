/*
 * Builds and drives the export window. Three tabs choose the scope: a line count, a time span back
 * from an anchor, or a from–to period. Further controls choose the file, format, saved search,
 * colour groups, channels to merge and zipping. Each change to a scope control calls CalcRange,
 * which runs ComputeStretch on the open store and shows the record range and count. StartClick
 * gathers the controls into a TExportJob and hands it to the worker thread. A timer then calls
 * PollExport, which shows progress while the thread is busy and, once it is not, collects and
 * reports the result through TakeResult.
 */
#include "reader/ui/expoform.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/convert.h"
#include "platform/messagebox.h"
#include "platform/programs.h"
#include "reader/readersettings.h"
#include "reader/ui/formtext.h"
#include "store/store_format.h"

namespace quorin {

namespace {

// Used as the window title, the caption of every message box and the file dialog's caption.
constexpr const char* kCaption = "Export Quorin data";
// Interval of the timer that calls PollExport while a run is going.
constexpr int kPollMs = 100;
// Shown in status panel 0 instead of the progress count whenever the worker reports
// WaitingForWorkbook, both at start and at each poll.
constexpr const char* kWaitingText = "Waiting for a stopped export's workbook to be written...";

bool FileExists(const std::string& path) {
  return QFileInfo::exists(QString::fromStdString(path));
}

// A status panel at least its given width and as wide as its text, so the
// window grows to show a long message whole.
class TStatusPanel : public QLabel {
 public:
  // The frame keeps each of the three panels visible as a separate field even when its text is
  // empty.
  TStatusPanel(int width, QWidget* parent) : QLabel(parent), width_(width) {
    setFrameShape(QFrame::StyledPanel);
  }
  // Both hints are raised to the panel's width, so a layout never squeezes a panel below it, while
  // a longer text still widens it.
  QSize minimumSizeHint() const override { return AtLeastPanelWidth(QLabel::minimumSizeHint()); }
  QSize sizeHint() const override { return AtLeastPanelWidth(QLabel::sizeHint()); }

 private:
  QSize AtLeastPanelWidth(QSize size) const {
    size.setWidth(std::max(size.width(), width_));
    return size;
  }
  const int width_;
};

}  // namespace

// Every widget is parented to the dialog, a page or a box, so Qt deletes them with the window; the
// member pointers only refer to them.
TExpoForm::TExpoForm(TExportServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)) {
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  auto* layout = new QVBoxLayout(this);

  layout->addWidget(new QLabel(QStringLiteral("Select export scope:"), this));
  scopeSelect_ = new QTabWidget(this);
  layout->addWidget(scopeSelect_);
  // Three radio buttons in a box, the first checked; each recalculates.
  const auto radioGroup = [this](QWidget* page, const char* const(&items)[3],
                                 QRadioButton*(&buttons)[3]) {
    auto* box = new QGroupBox(page);
    auto* v = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    for (int i = 0; i < 3; ++i) {
      buttons[i] = new QRadioButton(QString::fromLatin1(items[i]), box);
      // The ids 0..2 are the array indexes that ReadScope reports as LinesFrom, TimeUnit or
      // TimeFrom.
      group->addButton(buttons[i], i);
      v->addWidget(buttons[i]);
      // The setChecked below also fires toggled during construction, while built_ is still false,
      // so CalcRange returns at once.
      connect(buttons[i], &QRadioButton::toggled, this, [this] { CalcRange(); });
    }
    buttons[0]->setChecked(true);
    return box;
  };
  // The same three anchors serve the lines tab and the time tab; their index is what the scope
  // carries as LinesFrom or TimeFrom.
  static const char* const kFromItems[3] = {"Now - newest received line", "Manual position",
                                            "Last found line by search function"};
  static const char* const kUnitItems[3] = {"Days", "Hours", "Minutes"};
  {
    auto* page = new QWidget(scopeSelect_);
    auto* g = new QGridLayout(page);
    g->addWidget(new QLabel(QStringLiteral("Export"), page), 0, 0);
    linesBackEdit_ = new QLineEdit(QStringLiteral("200"), page);
    g->addWidget(linesBackEdit_, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("lines backwards from:"), page), 0, 2);
    // The anchor box spans the whole second row under the three first-row widgets.
    g->addWidget(radioGroup(page, kFromItems, linesFrom_), 1, 0, 1, 3);
    connect(linesBackEdit_, &QLineEdit::textChanged, this, [this] { CalcRange(); });
    // Tab order matters: ReadScope stores the current tab index as the scope's Kind, so 0 is
    // lines, 1 is time back and 2 is the period.
    scopeSelect_->addTab(page, QStringLiteral("&Number of lines"));
  }
  {
    auto* page = new QWidget(scopeSelect_);
    auto* g = new QGridLayout(page);
    // Counted in the checked unit, which starts as Days because the first radio button is checked.
    timeBackEdit_ = new QLineEdit(QStringLiteral("7"), page);
    g->addWidget(timeBackEdit_, 0, 0);
    g->addWidget(radioGroup(page, kUnitItems, timeUnit_), 0, 1);
    g->addWidget(radioGroup(page, kFromItems, timeFrom_), 0, 2);
    connect(timeBackEdit_, &QLineEdit::textChanged, this, [this] { CalcRange(); });
    scopeSelect_->addTab(page, QStringLiteral("&Time backwards"));
  }
  {
    auto* page = new QWidget(scopeSelect_);
    auto* h = new QHBoxLayout(page);
    // Captures page and h by reference; it is only called inside this block, while both exist.
    const auto picker = [&](const char* title, QDateEdit*& date, QTimeEdit*& time) {
      auto* box = new QGroupBox(QString::fromLatin1(title), page);
      auto* v = new QVBoxLayout(box);
      date = new QDateEdit(box);
      date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
      date->setCalendarPopup(true);
      time = new QTimeEdit(box);
      time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
      v->addWidget(date);
      v->addWidget(time);
      connect(date, &QDateEdit::dateChanged, this, [this] { CalcRange(); });
      connect(time, &QTimeEdit::timeChanged, this, [this] { CalcRange(); });
      h->addWidget(box);
    };
    picker("From:", fromDate_, fromTime_);
    picker("To:", toDate_, toTime_);
    scopeSelect_->addTab(page, QStringLiteral("Time &period"));
  }
  // Switching tabs changes the scope's Kind, so the range is recalculated.
  connect(scopeSelect_, &QTabWidget::currentChanged, this, [this] { CalcRange(); });

  auto* fileRow = new QHBoxLayout;
  auto* fileLabel = new QLabel(QStringLiteral("Export &filename:"), this);
  fileRow->addWidget(fileLabel);
  fileNameEdit_ = new QLineEdit(this);
  // The buddy makes the label's mnemonic move focus to the edit.
  fileLabel->setBuddy(fileNameEdit_);
  fileRow->addWidget(fileNameEdit_, 1);
  browseButton_ = new QPushButton(QStringLiteral("&Browse"), this);
  connect(browseButton_, &QPushButton::clicked, this, &TExpoForm::BrowseClick);
  fileRow->addWidget(browseButton_);
  auto* show = new QPushButton(QStringLiteral("Sho&w"), this);
  connect(show, &QPushButton::clicked, this, &TExpoForm::ShowClick);
  fileRow->addWidget(show);
  layout->addLayout(fileRow);

  auto* formatRow = new QHBoxLayout;
  auto* formatLabel = new QLabel(QStringLiteral("Save as file f&ormat:"), this);
  formatRow->addWidget(formatLabel);
  saveFormatBox_ = new QComboBox(this);
  formatLabel->setBuddy(saveFormatBox_);
  // The item order is the TExportFormat value: StartClick, BrowseClick and FormatChange cast the
  // current index straight to it, so reordering or inserting items changes which format is
  // written.
  saveFormatBox_->addItems({QStringLiteral("Text"), QStringLiteral("Unix text (LF lines)"),
                            QStringLiteral("Quorin DAT format (binary)"),
                            QStringLiteral("Excel File (XLS)")});
  // activated fires only on a user's choice, not on a setCurrentIndex in code, so setting the
  // index programmatically leaves the file name's extension as it is.
  connect(saveFormatBox_, &QComboBox::activated, this, [this](int) { FormatChange(); });
  formatRow->addWidget(saveFormatBox_, 1);
  layout->addLayout(formatRow);

  applySearchBox_ =
      new QCheckBox(QStringLiteral("App&ly this search criteria to selected lines:"), this);
  layout->addWidget(applySearchBox_);
  savedSearchesCombo_ = new QComboBox(this);
  layout->addWidget(savedSearchesCombo_);
  colorGroupsBox_ =
      new QCheckBox(QStringLiteral("Only export currently selected &color groups"), this);
  layout->addWidget(colorGroupsBox_);
  mergeBox_ = new QCheckBox(
      QStringLiteral("Include and &merge other Quorins into export: (using same scope)"), this);
  layout->addWidget(mergeBox_);
  auto* mergeRow = new QHBoxLayout;
  mergeList_ = new QListWidget(this);
  mergeList_->setMaximumHeight(90);
  mergeRow->addWidget(mergeList_, 1);
  // Read only when the merge box is also ticked.
  excludeMyselfBox_ = new QCheckBox(QStringLiteral("Exclude"), this);
  auto* myself = new QVBoxLayout;
  myself->addWidget(excludeMyselfBox_);
  myself->addWidget(new QLabel(QStringLiteral("myself?"), this));
  mergeRow->addLayout(myself);
  layout->addLayout(mergeRow);
  newestFirstBox_ = new QCheckBox(QStringLiteral("Newest first (reverse export order)"), this);
  layout->addWidget(newestFirstBox_);
  zipBox_ = new QCheckBox(QStringLiteral("Compress (Zip)?"), this);
  layout->addWidget(zipBox_);

  auto* buttons = new QHBoxLayout;
  startButton_ = new QPushButton(QStringLiteral("&Start Export"), this);
  startButton_->setDefault(true);
  connect(startButton_, &QPushButton::clicked, this, &TExpoForm::StartClick);
  stopButton_ = new QPushButton(QStringLiteral("Sto&p"), this);
  // Stop is enabled only while a run is going; EnableControls keeps it opposite to Start.
  stopButton_->setEnabled(false);
  connect(stopButton_, &QPushButton::clicked, this, &TExpoForm::StopClick);
  closeButton_ = new QPushButton(QStringLiteral("&Close"), this);
  // Closing goes through closeEvent, which refuses while a run is busy.
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::close);
  buttons->addWidget(startButton_);
  buttons->addWidget(stopButton_);
  buttons->addStretch(1);
  buttons->addWidget(closeButton_);
  layout->addLayout(buttons);

  auto* statusRow = new QHBoxLayout;
  // Panel 0 holds the run's status and result, panel 1 the record range, panel 2 the line count or
  // an error; the first panel gets twice the stretch.
  const int widths[3] = {180, 90, 50};
  for (int i = 0; i < 3; ++i) {
    status_[i] = new TStatusPanel(widths[i], this);
    statusRow->addWidget(status_[i], i == 0 ? 2 : 1);
  }
  layout->addLayout(statusRow);

  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(kPollMs);
  connect(pollTimer_, &QTimer::timeout, this, &TExpoForm::PollExport);
  // The dialog asks no overwrite question because BrowseClick asks its own, about the name after
  // any extension change.
  RunBrowse = [this](const QString& start) {
    return QFileDialog::getSaveFileName(this, QString::fromLatin1(kCaption), start, QString(),
                                        nullptr, QFileDialog::DontConfirmOverwrite);
  };
  // From here on, change events recalculate the range.
  built_ = true;
}

TExpoForm::~TExpoForm() {
  // A running export is stopped and waited for before the thread object is destroyed with the
  // window.
  StopExport();
}

QString TExpoForm::StatusText(int panel) const {
  // panel must be 0, 1 or 2; it is not checked.
  return status_[panel]->text();
}

void TExpoForm::ClearStatus() {
  for (QLabel* s : status_) s->clear();
  // The tooltip holds the written file's full path, set by TakeResult.
  status_[0]->setToolTip(QString());
}

void TExpoForm::SetStatus(int panel, const QString& text) {
  status_[panel]->setText(text);
}

void TExpoForm::SetLinesFrom(int index) {
  linesFrom_[index]->setChecked(true);
}
void TExpoForm::SetTimeUnit(int index) {
  timeUnit_[index]->setChecked(true);
}
void TExpoForm::SetTimeFrom(int index) {
  timeFrom_[index]->setChecked(true);
}
void TExpoForm::SetPeriod(TDateTime from, TDateTime to) {
  // The time part keeps whole seconds only, as the time pickers do.
  fromDate_->setDate(QDateOfDateTime(from));
  fromTime_->setTime(QTimeOfDateTime(from));
  toDate_->setDate(QDateOfDateTime(to));
  toTime_->setTime(QTimeOfDateTime(to));
}

void TExpoForm::ShowExport() {
  ClearStatus();
  int64_t oldest = 0;
  TDateTime oldestTime = 0;
  // The period defaults to the whole store, from the oldest record's time to the main window's
  // newest time; the oldest record number itself is not used.
  services_.Store.ReadOldestRecord(oldest, oldestTime);
  SetPeriod(oldestTime, services_.NewestTime());
  // Without a name, EXPORT.TXT in the current directory is offered; a typed relative name is made
  // absolute against the current directory now.
  if (fileNameEdit_->text().isEmpty())
    fileNameEdit_->setText(QDir::current().absoluteFilePath(QStringLiteral("EXPORT.TXT")));
  else
    fileNameEdit_->setText(QFileInfo(fileNameEdit_->text()).absoluteFilePath());
  FillChannelLists();
  // If a run is still going when the window is reopened, the buttons stay in their busy state.
  EnableControls(!Busy());
  CalcRange();
  show();
  raise();
}

void TExpoForm::ChannelChanged() {
  // With no open store the lists are left as they are.
  if (!services_.Store.IsOpen()) return;
  FillChannelLists();
  CalcRange();
}

void TExpoForm::FillChannelLists() {
  savedSearchesCombo_->clear();
  std::vector<std::string> names;
  std::string errorText;
  // On failure the combo stays empty and errorText is not shown.
  if (services_.Settings.ListSavedSearches(services_.ChannelName(), services_.DataDir(), names,
                                           errorText))
    for (const std::string& n : names) savedSearchesCombo_->addItem(QFromCp(n));
  // Channels still offered keep their ticks.
  std::vector<std::string> ticked;
  // Ticks are saved by each row's raw directory bytes before the list is cleared and restored by
  // exact match, so a directory listed again under another spelling comes back unticked.
  for (int i = 0; i < mergeList_->count(); ++i)
    if (mergeList_->item(i)->checkState() == Qt::Checked) ticked.push_back(MergeDirectory(i));
  mergeList_->clear();
  std::vector<std::string> others;
  // If listing fails, the merge list stays empty, having already been cleared, and all ticks are
  // lost.
  if (!services_.Settings.ListOtherChannels(services_.DataDir(), others, errorText)) return;
  // A directory whose store is the open one (another name for it) is no
  // other channel.
  const std::vector<std::string> open = {services_.Store.Store().DatFileName()};
  for (const std::string& dir : others) {
    // Joins with a slash only when the directory lacks one, e.g. "/data/ch2" becomes "/data/ch2/"
    // plus the DAT file name; a match with the open store's DAT file skips the row.
    if (IsSameFileAsAny(dir + (dir.ends_with('/') ? "" : "/") + kDatFileName, open)) continue;
    auto* item = new QListWidgetItem(QString::fromStdString(dir), mergeList_);
    // The text shows the path; a name that is no UTF-8 keeps its bytes only here.
    item->setData(Qt::UserRole, QByteArray(dir.data(), static_cast<qsizetype>(dir.size())));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(
        std::find(ticked.begin(), ticked.end(), dir) != ticked.end() ? Qt::Checked : Qt::Unchecked);
  }
}

std::string TExpoForm::MergeDirectory(int row) const {
  const QByteArray path = mergeList_->item(row)->data(Qt::UserRole).toByteArray();
  return std::string(path.constData(), static_cast<std::size_t>(path.size()));
}

TExportScope TExpoForm::ReadScope() const {
  TExportScope s;
  s.Kind = scopeSelect_->currentIndex();
  int64_t value = 0;
  // An unparsable or too small value becomes 1: "abc" gives 1, "0" gives 1, "-5" gives 1, "350"
  // gives 350.
  s.LinesBack =
      ParseInt64(linesBackEdit_->text().toStdString(), value) ? std::max<int64_t>(value, 1) : 1;
  // Each exclusive group has exactly one checked button from construction on, so each field gets
  // that button's index.
  for (int i = 0; i < 3; ++i) {
    if (linesFrom_[i]->isChecked()) s.LinesFrom = i;
    if (timeUnit_[i]->isChecked()) s.TimeUnit = i;
    if (timeFrom_[i]->isChecked()) s.TimeFrom = i;
  }
  // Unlike the line count, the time value is not clamped: an unparsable text gives TimeBack -1
  // with TimeBackValid false, and ComputeStretch decides what that means.
  s.TimeBackValid = ParseInt64(timeBackEdit_->text().toStdString(), value);
  s.TimeBack = s.TimeBackValid ? value : -1;
  // The date gives midnight and the time adds a fraction of a day, e.g. 12:00:00 adds 0.5.
  s.PeriodFrom = DateTimeOfDate(fromDate_->date()) + DateTimeOfTime(fromTime_->time());
  s.PeriodTo = DateTimeOfDate(toDate_->date()) + DateTimeOfTime(toTime_->time());
  return s;
}

TExportAnchors TExpoForm::Anchors() {
  TExportAnchors a;
  a.Now = NowDateTime(services_.Time);
  TReaderStore& store = services_.Store;
  const auto timeOf = [&store](int64_t recNo) {
    TQuorRec e;
    // Gives time 0.0 for a negative record number or a failed read.
    return recNo >= 0 && store.ReadQuorRec(e, recNo) ? e.Line.DateTime : 0.0;
  };
  a.ManualRecNo = store.ReadIndex();
  a.ManualTime = timeOf(a.ManualRecNo);
  a.LastHitRecNo = services_.LastHit();
  // With no last hit the anchor falls back to Now, whereas a missing manual position gives time 0.
  a.LastHitTime = a.LastHitRecNo >= 0 ? timeOf(a.LastHitRecNo) : a.Now;
  const int64_t highlight = services_.HighlightRecNo();
  // The highlighted record falls back to Now the same way.
  a.HighlightTime = highlight >= 0 ? timeOf(highlight) : a.Now;
  return a;
}

void TExpoForm::CalcRange() {
  // Nothing is recalculated while the window is being built, while a run is going (the panels keep
  // the run's status) or with no open store.
  if (!built_ || Busy() || !services_.Store.IsOpen()) return;
  TStretch st;
  std::string errorText;
  // On failure the range panel is emptied and the error text goes to panel 2.
  if (!ComputeStretch(services_.Store, ReadScope(), Anchors(), true, st, errorText)) {
    SetStatus(1, QString());
    SetStatus(2, QFromCp(errorText));
    return;
  }
  // E.g. records 1200 to 1399 show "1200 - 1399" and "Scope: 200 lines".
  SetStatus(1, QStringLiteral("%1 - %2").arg(st.FromIndex).arg(st.ToIndex));
  SetStatus(2, QStringLiteral("Scope: %1 lines").arg(st.Count));
}

void TExpoForm::EnableControls(bool idle) {
  startButton_->setEnabled(idle);
  browseButton_->setEnabled(idle);
  stopButton_->setEnabled(!idle);
  closeButton_->setEnabled(idle);
}

// Nothing is started while a run is busy; each early return below leaves the controls enabled and
// no run started.
void TExpoForm::StartClick() {
  if (Busy()) return;
  ClearStatus();
  TExportJob job;
  job.Scope = ReadScope();
  job.Anchors = Anchors();
  // The clamp turns the -1 of an empty combo into the first format.
  job.Format = static_cast<TExportFormat>(std::max(saveFormatBox_->currentIndex(), 0));
  job.NewestFirst = newestFirstBox_->isChecked();
  job.ColourGroupsOnly = colorGroupsBox_->isChecked();
  // The visibility of each of the 256 colour groups is copied into the job as it is at start.
  for (int g = 0; g < 256; ++g)
    job.VisibleGroups[g] = services_.GroupVisible(static_cast<uint8_t>(g));
  const std::string searchName = CpFromQ(savedSearchesCombo_->currentText());
  // A search applies only when the box is ticked and a saved search is selected.
  job.ApplySearch = applySearchBox_->isChecked() && !searchName.empty();
  if (job.ApplySearch) {
    std::string text, errorText;
    if (!services_.Settings.LoadSearch(services_.ChannelName(), services_.DataDir(), searchName,
                                       text, errorText)) {
      // A saved search that cannot be loaded stops the start with an error box.
      services_.Messages.Show(TMsgKind::Error, kCaption, errorText, MsgOk);
      return;
    }
    job.Criteria.LoadFromText(text);
    job.Criteria.PrepareTerms();
  }
  // The date placeholder is filled from the same Now that the anchors use.
  std::string out = ReplaceDatePlaceholder(
      QFileInfo(fileNameEdit_->text()).absoluteFilePath().toStdString(), job.Anchors.Now);
  // Office Open XML workbooks must end in ".XLSX" to be opened.
  if (job.Format == TExportFormat::Spreadsheet)
    out = ChangeFileExtension(out, FormatExtension(job.Format));
  job.OutFileName = out;

  job.Merge = mergeBox_->isChecked();
  // The open channel is a source unless merging with "Exclude myself" ticked.
  if (!job.Merge || !excludeMyselfBox_->isChecked()) {
    TExportSource self;
    self.BaseDir = services_.Store.Store().BaseDir();
    self.DatPath = services_.Store.Store().DatFileName();
    self.RecordSize = services_.Store.RecordSize();
    self.RecordCount = services_.Store.RecordCount();
    std::string errorText;
    // The open channel's stretch is computed here; failure shows in panel 0 and in a box.
    if (!ComputeStretch(services_.Store, job.Scope, job.Anchors, true, self.Stretch, errorText)) {
      SetStatus(0, QFromCp(errorText));
      services_.Messages.Show(TMsgKind::Information, kCaption, errorText, MsgOk);
      return;
    }
    job.Sources.push_back(self);
  } else if (job.Scope.Kind != 0) {
    std::string errorText;
    TStretch unused;
    if (!ComputeStretch(services_.Store, job.Scope, job.Anchors, true, unused, errorText)) {
      services_.Messages.Show(TMsgKind::Information, kCaption, errorText, MsgOk);
      return;
    }
  }
  // Every listed channel, ticked or not, goes into OtherChannels.
  for (int i = 0; i < mergeList_->count(); ++i) job.OtherChannels.push_back(MergeDirectory(i));
  if (job.Merge) {
    for (int i = 0; i < mergeList_->count(); ++i) {
      if (mergeList_->item(i)->checkState() != Qt::Checked) continue;
      TExportSource other;
      // Merged channels carry only their directory; their other fields keep their defaults.
      other.BaseDir = MergeDirectory(i);
      job.Sources.push_back(other);
    }
    // Merging with the open channel excluded and no channel ticked leaves nothing to export.
    if (job.Sources.empty()) {
      services_.Messages.Show(TMsgKind::Information, kCaption, "No channel to export.", MsgOk);
      return;
    }
  }
  // The zip name is the output name with a .ZIP extension; answering No to the overwrite question
  // runs the export without zipping.
  if (zipBox_->isChecked()) {
    job.ZipFileName = ChangeFileExtension(out, ".ZIP");
    job.Zip =
        !FileExists(job.ZipFileName) ||
        services_.Messages.Show(TMsgKind::Confirmation, kCaption,
                                "Overwrite " + job.ZipFileName + " ?", MsgYes | MsgNo) == MsgYes;
  }
  // The job is moved into the thread; if Begin refuses, the window stays idle.
  if (!thread_.Begin(std::move(job))) return;
  // The raw field text, before placeholder replacement, is kept so ShowClick can tell whether the
  // field still names this run.
  runName_ = fileNameEdit_->text();
  EnableControls(false);
  SetStatus(0, thread_.WaitingForWorkbook() ? QString::fromLatin1(kWaitingText)
                                            : QStringLiteral("Exporting..."));
  pollTimer_->start();
}

void TExpoForm::PollExport() {
  if (Busy()) {
    SetStatus(0, thread_.WaitingForWorkbook()
                     ? QString::fromLatin1(kWaitingText)
                     : QStringLiteral("Exporting... %1 lines").arg(thread_.Progress()));
    return;
  }
  TExportResult result;
  // A false return still leaves the timer stopped and the controls enabled.
  if (!TakeResult(result)) return;
  // Failure text also appears in a box; success text only goes to the status panel.
  if (!result.Ok && !result.Text.empty())
    services_.Messages.Show(TMsgKind::Error, kCaption, result.Text, MsgOk);
  if (!result.ZipError.empty())
    services_.Messages.Show(TMsgKind::Error, kCaption, result.ZipError, MsgOk);
  // Each merge channel that was not exported is listed on a line of its own.
  if (!result.LeftOut.empty()) {
    std::string text = "Left out of the merge:";
    for (const std::string& one : result.LeftOut) text += "\n" + one;
    services_.Messages.Show(TMsgKind::Warning, kCaption, text, MsgOk);
  }
}

void TExpoForm::StopClick() {
  // Only asks the worker to stop; the next poll that finds it no longer busy collects the result.
  thread_.RequestStop();
}

// The timer stops and the controls are enabled before the result is taken, even when there is
// none.
bool TExpoForm::TakeResult(TExportResult& result) {
  pollTimer_->stop();
  EnableControls(true);
  if (!thread_.TakeResult(result)) return false;
  // With no file written, the result text goes to panel 0 and lastWritten_ keeps the previous
  // run's file.
  if (result.FileName.empty()) {
    SetStatus(0, QFromCp(result.Text));
    return true;
  }
  // The name field keeps what was typed (a "%DATE%" in it names the next
  // day's file anew); the status names the file written, Show opens it.
  const QString written = QString::fromStdString(result.FileName);
  lastWritten_ = result.FileName;
  writtenFromName_ = runName_;
  // The status shows the result text and the written file's name without its directory; the full
  // path goes to the tooltip.
  SetStatus(0, QFromCp(result.Text) + QStringLiteral(" File: ") + QFileInfo(written).fileName());
  status_[0]->setToolTip(written);
  return true;
}

void TExpoForm::StopExport() {
  // Blocks until the worker has ended.
  thread_.StopAndWait();
  // The channel closes or the program ends: the status bar says how the
  // run ended, and no box holds the way out up.
  TExportResult ignored;
  // The result is taken directly rather than through PollExport, so none of its error or warning
  // boxes appear.
  if (pollTimer_) TakeResult(ignored);
}

void TExpoForm::BrowseClick() {
  if (Busy()) return;
  // The dialog starts at the current name made absolute.
  const QString chosen = RunBrowse(QFileInfo(fileNameEdit_->text()).absoluteFilePath());
  if (chosen.isEmpty()) return;
  const auto format = static_cast<TExportFormat>(std::max(saveFormatBox_->currentIndex(), 0));
  std::string name = chosen.toStdString();
  // The spreadsheet extension is applied before the overwrite question, so the question names the
  // file that will be written; other formats keep the chosen extension.
  if (format == TExportFormat::Spreadsheet)
    name = ChangeFileExtension(name, FormatExtension(format));
  // The question names the file that will be written.
  if (FileExists(name) &&
      services_.Messages.Show(TMsgKind::Confirmation, kCaption, "Overwrite " + name + " ?",
                              MsgYes | MsgNo) != MsgYes)
    return;
  fileNameEdit_->setText(QString::fromStdString(name));
}

void TExpoForm::ShowClick() {
  // The file the last run wrote, while the name field still holds the name
  // that run was started with.
  const std::string name = !lastWritten_.empty() && fileNameEdit_->text() == writtenFromName_
                               ? lastWritten_
                               : fileNameEdit_->text().toStdString();
  if (!FileExists(name)) {
    services_.Messages.Show(TMsgKind::Information, kCaption, "File doesn't exist.", MsgOk);
    return;
  }
  // The name is handed to ProgramStarter to be opened.
  services_.Programs.ShellStart(name, "", "", 1);
}

void TExpoForm::FormatChange() {
  const auto format = static_cast<TExportFormat>(std::max(saveFormatBox_->currentIndex(), 0));
  // The name's extension is replaced by the chosen format's.
  fileNameEdit_->setText(QString::fromStdString(
      ChangeFileExtension(fileNameEdit_->text().toStdString(), FormatExtension(format))));
}

void TExpoForm::closeEvent(QCloseEvent* event) {
  // Closing is refused while a run is busy, as the disabled Close button also does.
  if (Busy()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace quorin
