/*
 * Runs the search dialog. Its nine term edits sit in three rows of three, labelled OR within a row
 * and AND between rows. Beside them are a NOT box, an optional time period, a colour limit and a
 * choice of start position. Search asks the searcher for one hit and shows it in the main view;
 * List collects every hit into the list window in batches. The searcher reports progress through
 * ShowProgress, which refreshes the window at a limited pace and processes events, so Stop and
 * Escape reach a running search there. Searches are saved and loaded through the settings store,
 * per channel and data directory, and the list prints through PrintStringsPaged.
 */
#include "reader/ui/searchform.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <cmath>

#include "common/convert.h"
#include "common/text.h"
#include "platform/messagebox.h"
#include "reader/readersettings.h"
#include "reader/ui/formtext.h"
#include "reader/ui/listform.h"
#include "reader/ui/printing.h"

namespace quorin {

namespace {

// The caption of every error box this dialog shows.
constexpr const char* kCaption = "Quorin reader";

// Stored text is Windows-1252 and widgets hold Unicode, so every transfer between them goes
// through Q or Cp.
QString Q(const std::string& cp1252) {
  return QString::fromStdString(Cp1252ToUtf8(cp1252));
}
std::string Cp(const QString& text) {
  return Utf8ToCp1252(text.toStdString());
}

}  // namespace

TSearchForm::TSearchForm(TSearchServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)), searcher_(services_.Store) {
  setWindowTitle(QStringLiteral("Search - enter your case-insensitive search expression"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  // A replaceable hook. By default it runs the list-info dialog modally, and ListClick compares
  // its result with Accepted.
  RunListInfo = [](TListInfoForm& f) { return f.exec(); };
  searcher_.GroupVisible = services_.GroupVisible;
  // Progress reports arrive here during a run; ShowProgress is also where a stop request is passed
  // to the searcher.
  searcher_.OnProgress = [this](int64_t processed, TDateTime time) {
    ShowProgress(processed, time);
  };

  auto* layout = new QVBoxLayout(this);
  auto* terms = new QGridLayout();
  // Edits are indexed row*3+col. Grid rows 0, 2 and 4 hold the edits and rows 1 and 3 the AND
  // labels; grid columns 1 and 3 hold the OR labels.
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      edits_[row * 3 + col] = new QLineEdit(this);
      terms->addWidget(edits_[row * 3 + col], row * 2, col * 2);
      if (col < 2) terms->addWidget(new QLabel(QStringLiteral("OR"), this), row * 2, col * 2 + 1);
    }
    if (row < 2) terms->addWidget(new QLabel(QStringLiteral("AND"), this), row * 2 + 1, 0);
  }
  notBox_ = new QCheckBox(QStringLiteral("&NOT"), this);
  terms->addWidget(notBox_, 4, 6);
  layout->addLayout(terms);

  limitTimeBox_ = new QCheckBox(QStringLiteral("L&imit to this time period?"), this);
  layout->addWidget(limitTimeBox_);
  auto* period = new QHBoxLayout();
  // Builds one From or To box. Its date and time edits start disabled until the time limit is
  // checked, and any change recounts the period's records.
  auto picker = [&](const char* title, QDateEdit*& date, QTimeEdit*& time) {
    auto* box = new QGroupBox(QString::fromLatin1(title), this);
    auto* l = new QHBoxLayout(box);
    date = new QDateEdit(box);
    date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    time = new QTimeEdit(box);
    time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    date->setEnabled(false);
    time->setEnabled(false);
    l->addWidget(date);
    l->addWidget(time);
    connect(date, &QDateEdit::dateChanged, this, [this] { TimePeriodChange(); });
    connect(time, &QTimeEdit::timeChanged, this, [this] { TimePeriodChange(); });
    period->addWidget(box);
  };
  picker("From:", fromDate_, fromTime_);
  picker("To:", toDate_, toTime_);
  layout->addLayout(period);
  // Checking or clearing the limit enables or disables the four edits and recounts the period.
  connect(limitTimeBox_, &QCheckBox::toggled, this, [this] { LimitTimeChanged(); });

  limitColorBox_ = new QCheckBox(QStringLiteral("Li&mit to colour-selection?"), this);
  layout->addWidget(limitColorBox_);
  auto* from = new QGroupBox(QStringLiteral("Search from which position?"), this);
  auto* fromLayout = new QHBoxLayout(from);
  fromLast_ = new QRadioButton(QStringLiteral("&From last search"), from);
  fromNewest_ = new QRadioButton(QStringLiteral("F&rom newest line"), from);
  fromLast_->setChecked(true);
  fromLayout->addWidget(fromLast_);
  fromLayout->addWidget(fromNewest_);
  layout->addWidget(from);

  auto* buttons = new QHBoxLayout();
  auto button = [&](const char* text) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    buttons->addWidget(b);
    return b;
  };
  QPushButton* search = button("&Search!");
  search->setDefault(true);
  connect(search, &QPushButton::clicked, this, &TSearchForm::SearchClick);
  connect(button("S&top search"), &QPushButton::clicked, this, &TSearchForm::StopClick);
  connect(button("&List"), &QPushButton::clicked, this, &TSearchForm::ListClick);
  // Reopens the list window with whatever lines it still holds.
  connect(button("Last list"), &QPushButton::clicked, this, [this] { listForm_->show(); });
  connect(button("&Close"), &QPushButton::clicked, this, &QDialog::close);
  button("&Help")->setEnabled(false);
  connect(button("S&ave this search"), &QPushButton::clicked, this, &TSearchForm::SaveClick);
  layout->addLayout(buttons);

  auto* saved = new QHBoxLayout();
  auto* savedLabel = new QLabel(QStringLiteral("&Earlier saved searches:"), this);
  saved->addWidget(savedLabel);
  savedCombo_ = new QComboBox(this);
  savedLabel->setBuddy(savedCombo_);
  saved->addWidget(savedCombo_, 1);
  // activated fires only on a user's choice, not on the index changes SaveSearch makes, so a saved
  // search loads only when picked.
  connect(savedCombo_, &QComboBox::activated, this,
          [this](int) { LoadSavedSearch(Cp(savedCombo_->currentText())); });
  layout->addLayout(saved);

  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  layout->addWidget(progress_);
  foundLabel_ = new QLabel(QStringLiteral("INFO TEXT"), this);
  QFont f(QStringLiteral("Serif"));
  f.setPixelSize(16);
  f.setBold(true);
  foundLabel_->setFont(f);
  foundLabel_->hide();
  dateTimeLabel_ = new QLabel(QStringLiteral("00.00.00 00:00:00"), this);
  dateTimeLabel_->hide();
  layout->addWidget(foundLabel_);
  layout->addWidget(dateTimeLabel_);

  listForm_ = new TListForm(services_.Messages, services_.DataDir, this);
  // A print failure shows its reason in an error box; success shows nothing.
  listForm_->OnPrint = [this] {
    std::string errorText;
    if (!PrintList(errorText)) services_.Messages.Show(TMsgKind::Error, kCaption, errorText, MsgOk);
  };
  // The dialog edits services_.Printer in place. PrintStringsPaged copies its settings into a
  // printer of its own and leaves it unchanged.
  listForm_->OnPrintSetup = [this] {
    QPrintDialog dialog(&services_.Printer, listForm_);
    dialog.exec();
  };
  listInfoForm_ = new TListInfoForm(this);
}

TSearchForm::~TSearchForm() = default;

void TSearchForm::SetTerm(int i, const std::string& cp1252) {
  edits_[i]->setText(Q(cp1252));
}
void TSearchForm::SetNegate(bool on) {
  notBox_->setChecked(on);
}
// Both buttons share a group box, so checking one clears the other.
void TSearchForm::SetFromNewest(bool on) {
  (on ? fromNewest_ : fromLast_)->setChecked(true);
}
void TSearchForm::SetLimitColour(bool on) {
  limitColorBox_->setChecked(on);
}

// The check box goes last, and LimitTimeChanged runs even when its state does not change. The
// period is recounted and the edits' enabled state matches.
void TSearchForm::SetPeriod(bool on, TDateTime from, TDateTime to) {
  fromDate_->setDate(QDateOfDateTime(from));
  fromTime_->setTime(QTimeOfDateTime(from));
  toDate_->setDate(QDateOfDateTime(to));
  toTime_->setTime(QTimeOfDateTime(to));
  limitTimeBox_->setChecked(on);
  LimitTimeChanged();
}

QString TSearchForm::FoundText() const {
  return foundLabel_->text();
}

bool TSearchForm::FoundShown() const {
  return !foundLabel_->isHidden();
}

// Each showing resets the found text and reloads the saved searches. Only while lastPos_ is -1 is
// the period filled from the oldest to the newest record and the start position set to the oldest
// record.
void TSearchForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (services_.SetManualMode) services_.SetManualMode();
  searching_ = false;
  foundLabel_->hide();
  FillSavedCombo();
  dateTimeLabel_->setText(QStringLiteral("00.00.00 00:00:00"));
  if (lastPos_ == -1) {
    int64_t oldest = 0;
    TDateTime oldestTime = 0;
    services_.Store.ReadOldestRecord(oldest, oldestTime);
    lastPos_ = oldest;
    // Blocked signals keep the four setters from recounting the period four times;
    // TimePeriodChange runs once after them.
    const QSignalBlocker b1(fromDate_), b2(fromTime_), b3(toDate_), b4(toTime_);
    fromDate_->setDate(QDateOfDateTime(oldestTime));
    fromTime_->setTime(QTimeOfDateTime(oldestTime));
    // Without a NewestTime source, the period ends at time 0.
    const TDateTime newest = services_.NewestTime ? services_.NewestTime() : 0;
    toDate_->setDate(QDateOfDateTime(newest));
    toTime_->setTime(QTimeOfDateTime(newest));
    TimePeriodChange();
  }
  // A list from an earlier run reappears with the dialog.
  if (listForm_->LineCount() > 0) listForm_->show();
  edits_[0]->setFocus();
}

// A running search keeps the dialog open until it ends or is stopped.
void TSearchForm::closeEvent(QCloseEvent* event) {
  if (searching_)
    event->ignore();
  else
    QDialog::closeEvent(event);
}

// Escape stops a running search instead of closing the dialog, since closeEvent would refuse to
// close then anyway.
void TSearchForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (searching_)
      StopClick();
    else
      close();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TSearchForm::LimitTimeChanged() {
  const bool on = limitTimeBox_->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{fromDate_, fromTime_, toDate_, toTime_})
    w->setEnabled(on);
  TimePeriodChange();
}

void TSearchForm::TimePeriodChange() {
  TDateTime from = DateTimeOfDate(fromDate_->date()) + DateTimeOfTime(fromTime_->time());
  TDateTime to = DateTimeOfDate(toDate_->date()) + DateTimeOfTime(toTime_->time());
  // Reversed bounds are swapped. For example, From 12:00 and To 08:00 on one day give 08:00 to
  // 12:00.
  if (from > to) std::swap(from, to);
  // PeriodRecords fills fromIndex_ and toIndex_ and reports whether any record lies in the period.
  periodHoldsRecords_ = PeriodRecords(services_.Store, from, to, fromIndex_, toIndex_);
}

// The criteria are rebuilt from the edits before each search and each expression text, so edits
// made since take effect.
void TSearchForm::CopyTermsToCriteria() {
  for (int i = 0; i < kSearchTerms; ++i) criteria_.Terms[i] = Cp(edits_[i]->text());
  criteria_.Negate = notBox_->isChecked();
}

std::string TSearchForm::ExpressionText() {
  CopyTermsToCriteria();
  return criteria_.ExpressionText();
}

// Returns false when every term is empty, a search is already running or the store is closed. On
// true, searching_ is set, and the caller must clear it on every path.
bool TSearchForm::PrepareSearch() {
  CopyTermsToCriteria();
  // Terms are literal substrings: a term of blanks looks for blanks.
  if (criteria_.AllTermsEmpty() || searching_ || !services_.Store.IsOpen()) return false;
  searching_ = true;
  progress_->setValue(0);
  foundLabel_->hide();
  // The period's lines as the ring holds them now: lines stored since the
  // period was set, or ones written over meanwhile, count as they are.
  if (limitTimeBox_->isChecked()) TimePeriodChange();
  // Without a NewestRecNo source, the newest record number is taken as 0.
  range_ =
      SearchRange(services_.Store, limitTimeBox_->isChecked(), fromNewest_->isChecked(), lastPos_,
                  services_.NewestRecNo ? services_.NewestRecNo() : 0, fromIndex_, toIndex_);
  // An empty period leaves nothing to scan.
  if (limitTimeBox_->isChecked() && !periodHoldsRecords_) range_.ToScan = 0;
  toScan_ = range_.ToScan;
  // Starts the refresh clock, so reports within RefreshInterval of the start are skipped.
  refreshedAt_ = std::chrono::steady_clock::now();
  criteria_.PrepareTerms();
  dateTimeLabel_->show();
  return true;
}

void TSearchForm::ShowProgress(int64_t processed, TDateTime recordTime) {
  // A run reports every 300 records, every few microseconds when the ring
  // is in memory: updating the windows and handling input that often would
  // take several times as long as the search.
  const auto now = std::chrono::steady_clock::now();
  // Reports are skipped until RefreshInterval has passed, but one with processed at toScan_ always
  // gets through, so the bar can reach its end.
  if (processed < toScan_ && now - refreshedAt_ < RefreshInterval) return;
  refreshedAt_ = now;
  // For example, 1500 of 6000 records gives 25. With nothing to scan, the bar shows 100.
  const int percent =
      toScan_ > 0 ? static_cast<int>(std::lround(processed * 100.0 / toScan_)) : 100;
  progress_->setValue(std::clamp(percent, 0, 100));
  // A time of 0, as ListClick passes at the end, keeps the last time shown.
  if (recordTime != 0) dateTimeLabel_->setText(QString::fromStdString(DateTimeText(recordTime)));
  PutFoundLines(processed, false);
  if (listForm_->isVisible()) {
    listForm_->SetProgress(std::clamp(percent, 0, 100));
    listForm_->ShowLineCount();
  }
  // This is where a Stop click or Escape gets through.
  QCoreApplication::processEvents();
  // Event handling above may have cleared searching_. The searcher is then told to stop through
  // its Stop flag.
  if (!searching_) searcher_.Stop = true;
}

// Held hits go to the list only once the records processed since the last batch reach eight times
// the list's line count. For example, with 50 lines listed, the next batch waits 400 records. A
// true all hands over whatever is held.
void TSearchForm::PutFoundLines(int64_t processed, bool all) {
  // Laying out a line costs about as much as examining a record.
  constexpr int64_t kListPace = 8;
  if (foundLines_.empty() ||
      (!all && processed - foundLinesPutAt_ < kListPace * listForm_->LineCount()))
    return;
  listForm_->AddLines(foundLines_, newestFirst_);
  foundLines_.clear();
  foundLinesPutAt_ = processed;
}

void TSearchForm::ShowFoundText(const QString& text) {
  foundLabel_->setText(text);
  foundLabel_->show();
}

void TSearchForm::SearchClick() {
  if (!PrepareSearch()) return;
  const TSearcher::Hit hit = searcher_.Search(criteria_, range_, limitColorBox_->isChecked());
  // A stopped run shows no result; the bar and searching_ are reset either way.
  const bool stopped = searcher_.Stop;
  if (!stopped) {
    // A negative record number from Search means no hit.
    if (hit.RecNo < 0) {
      ShowFoundText(QStringLiteral("Not found"));
      dateTimeLabel_->hide();
    } else {
      if (services_.ShowHit) services_.ShowHit(hit.RecNo);
      // lastPos_ keeps this hit for the next run from the last search.
      lastPos_ = hit.RecNo;
      // With the colour limit on, the text is plain Found. Otherwise a hit that is not visible is
      // reported with its colour number.
      ShowFoundText(limitColorBox_->isChecked() || hit.Visible
                        ? QStringLiteral("Found")
                        : QStringLiteral("Found, invisible! (color #%1)").arg(hit.ColorNo));
    }
  }
  progress_->setValue(0);
  searching_ = false;
}

void TSearchForm::ListClick() {
  if (!PrepareSearch()) return;
  // A cancelled info dialog ends the run before any scan; PrepareSearch set searching_, so it is
  // cleared here.
  if (RunListInfo(*listInfoForm_) != QDialog::Accepted) {
    searching_ = false;
    return;
  }
  int32_t limit = 0;
  // The limit must parse as a 32-bit whole number; text such as 'abc' is quoted back in the error.
  if (!ParseInt32(Cp(listInfoForm_->LimitListEdit->text()), limit)) {
    services_.Messages.Show(TMsgKind::Error, kCaption,
                            "The list limit must be a whole number, not '" +
                                Cp(listInfoForm_->LimitListEdit->text()) + "'.",
                            MsgOk);
    searching_ = false;
    return;
  }
  listForm_->show();
  listForm_->SetLines({});
  listForm_->ShowLineCount(true);
  // Lets the emptied list and its count paint before the long run starts.
  QCoreApplication::processEvents();
  // The hits go into the list in batches as the run goes on, so the list
  // and its count grow during a long run.
  newestFirst_ = listInfoForm_->NewestFirstBox->isChecked();
  foundLines_.clear();
  foundLinesPutAt_ = 0;
  // Each hit's text is only held here; ShowProgress hands it to the list in batches through
  // PutFoundLines.
  const int64_t found =
      searcher_.ListEach(criteria_, range_, limitColorBox_->isChecked(), limit,
                         [this](const std::string& text) { foundLines_.push_back(text); });
  // Passes the last held hits to the list. The final report with processed at toScan_ then passes
  // the refresh limit and sets the bar to 100.
  PutFoundLines(toScan_, true);
  const bool stopped = searcher_.Stop;
  ShowProgress(toScan_, 0);
  if (!stopped) {
    if (found > 0) {
      ShowFoundText(QStringLiteral("Found %1 lines!").arg(found));
      listForm_->ShowLineCount();
    } else {
      ShowFoundText(QStringLiteral("Not found"));
      // A run without hits closes the list window again.
      listForm_->close();
    }
    dateTimeLabel_->hide();
  }
  progress_->setValue(0);
  searching_ = false;
}

// A snapshot of every setting a saved search keeps, including the list-info limit and order. The
// period's dates and times are kept as separate parts.
TSavedSearch TSearchForm::Current() const {
  TSavedSearch s;
  for (int i = 0; i < kSearchTerms; ++i) s.Terms[i] = Cp(edits_[i]->text());
  s.Negate = notBox_->isChecked();
  s.LimitTime = limitTimeBox_->isChecked();
  s.FromDate = DateTimeOfDate(fromDate_->date());
  s.FromTime = DateTimeOfTime(fromTime_->time());
  s.ToDate = DateTimeOfDate(toDate_->date());
  s.ToTime = DateTimeOfTime(toTime_->time());
  s.ListLimit = Cp(listInfoForm_->LimitListEdit->text());
  s.NewestFirst = listInfoForm_->NewestFirstBox->isChecked();
  return s;
}

std::string TSearchForm::SavedSearchText() const {
  return Current().ToText();
}

void TSearchForm::FillSavedCombo() {
  savedCombo_->clear();
  std::vector<std::string> names;
  std::string errorText;
  // An unset channel or data directory source counts as empty. A failed listing leaves the combo
  // empty, with no message.
  const std::string channel = services_.ChannelName ? services_.ChannelName() : "";
  const std::string dir = services_.DataDir ? services_.DataDir() : "";
  if (services_.Settings.ListSavedSearches(channel, dir, names, errorText))
    for (const std::string& n : names) savedCombo_->addItem(Q(n));
}

void TSearchForm::SaveClick() {
  bool ok = false;
  const QString name = QInputDialog::getText(this, QStringLiteral("Search save"),
                                             QStringLiteral("Enter search name (space allowed):"),
                                             QLineEdit::Normal, QString(), &ok);
  // A cancel or an empty name saves nothing.
  if (ok && !name.isEmpty()) SaveSearch(Cp(name));
}

void TSearchForm::SaveSearch(const std::string& name) {
  if (name.empty()) return;
  std::string errorText;
  if (!services_.Settings.SaveSearch(services_.ChannelName(), services_.DataDir(), name,
                                     SavedSearchText(), errorText)) {
    services_.Messages.Show(TMsgKind::Error, kCaption, errorText, MsgOk);
    return;
  }
  // A name already listed is reselected and a new one goes first, so saving one name twice keeps
  // one entry in the combo.
  int index = savedCombo_->findText(Q(name));
  if (index < 0) {
    savedCombo_->insertItem(0, Q(name));
    index = 0;
  }
  savedCombo_->setCurrentIndex(index);
}

void TSearchForm::LoadSavedSearch(const std::string& name) {
  std::string text, errorText;
  if (!services_.Settings.LoadSearch(services_.ChannelName(), services_.DataDir(), name, text,
                                     errorText)) {
    services_.Messages.Show(TMsgKind::Error, kCaption, errorText, MsgOk);
    return;
  }
  // An empty saved text leaves the dialog as it is.
  if (text.empty()) return;
  TSavedSearch s;
  if (!s.FromText(text, errorText)) {
    services_.Messages.Show(TMsgKind::Error, kCaption, errorText, MsgOk);
    return;
  }
  for (int i = 0; i < kSearchTerms; ++i) edits_[i]->setText(Q(s.Terms[i]));
  notBox_->setChecked(s.Negate);
  listInfoForm_->LimitListEdit->setText(Q(s.ListLimit));
  listInfoForm_->NewestFirstBox->setChecked(s.NewestFirst);
  // The date and time parts are summed back into one TDateTime each, and SetPeriod recounts the
  // period.
  SetPeriod(s.LimitTime, s.FromDate + s.FromTime, s.ToDate + s.ToTime);
}

bool TSearchForm::PrintList(std::string& errorText) {
  // The header's expression comes from the edits at print time; the lines are whatever the list
  // window holds.
  const std::string expression = ExpressionText();
  TPagedPrint job;
  job.Title = "Quorin LIST = " + expression;
  job.HeaderLeft = "Quorin List";
  job.HeaderCentre1 = "Search expression = " + expression;
  job.HeaderCentre2 = "Generated at:" + DateTimeText(NowDateTime());
  job.Lines = listForm_->Lines();
  // An empty list prints nothing and returns true.
  return PrintStringsPaged(services_.Printer, job, errorText);
}

}  // namespace quorin
