/*
 * The analysis window. The user enters each key part's position and length in a small grid and
 * picks a scope, and Start hands a scan request built from the open store to list_. A timer polls
 * list_ for progress and state. Show temp. result copies the rows at or above the minimum count
 * into the tree view and fits its columns. Double-clicking a row fills the single detail window
 * with that key's occurrence times and a graph, and Save as writes the shown rows to a CSV or XLSX
 * file.
 */
#include "reader/ui/toptenform.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "common/convert.h"
#include "platform/messagebox.h"
#include "reader/export.h"
#include "reader/ui/formtext.h"
#include "store/store_format.h"

namespace quorin {

namespace {

constexpr const char* kCaption = "Quorin Analyze";
// Interval of the timer that polls list_ for progress and state.
constexpr int kTimerMs = 450;
// Index into kScopeNames and kScopeHours, also used when the scope combo has no selection.
constexpr int kDefaultScope = 3;  // "12 hours"
// At most this many occurrence times are formatted for one scroll position.
constexpr int kTimesShown = 100;
// Height of one row in the times box; each text's baseline sits 3 pixels above its row's bottom.
constexpr int kTimeRowPixels = 15;

// A widget that hands its painting, and what follows a new size, to
// functions.
class TPaintBox : public QWidget {
 public:
  // resized may be empty, and then a new size only gets the base class handling.
  TPaintBox(std::function<void(QPainter&)> paint, QWidget* parent,
            std::function<void()> resized = nullptr)
      : QWidget(parent), paint_(std::move(paint)), resized_(std::move(resized)) {
    // Both paint functions given to this class fill the whole box with black themselves.
    setAutoFillBackground(false);
  }

 protected:
  // paint_ is called unchecked, so every box needs a paint function.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paint_(p);
  }
  // The base handling runs first, so the callback already reads the new width and height.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (resized_) resized_();
  }

 private:
  std::function<void(QPainter&)> paint_;
  std::function<void()> resized_;
};

// The list view's columns as designed: the key parts, the count, the rest.
constexpr int kColumnWidths[] = {600, 150, 150, 100, 800};
// No key part column is shrunk below this width.
constexpr int kMinPartColumn = 60;

}  // namespace

// Builds all widgets but leaves the timer stopped; StartClick and showEvent start it.
TTopTenForm::TTopTenForm(TAnalyzeServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)) {
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowFlag(Qt::Window, true);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("Save as"), this, &TTopTenForm::SaveAsClick);
  file->addAction(QStringLiteral("Close"), this, &QWidget::close);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* top = new QHBoxLayout;
  auto* config = new QVBoxLayout;
  config->addWidget(new QLabel(QStringLiteral("Configuration:"), central));
  // Three rows: part numbers, positions and lengths, with column 0 holding the row titles.
  grid_ = new QTableWidget(3, 4, central);
  grid_->horizontalHeader()->hide();
  // Row 0 holds the parts' numbers; the hidden header has empty titles.
  for (int c = 0; c < 4; ++c) grid_->setHorizontalHeaderItem(c, new QTableWidgetItem(QString()));
  grid_->verticalHeader()->hide();
  grid_->setItem(0, 0, new QTableWidgetItem(QString()));
  for (int i = 1; i <= kKeyParts; ++i)
    grid_->setItem(0, i, new QTableWidgetItem(QString::number(i)));
  grid_->setItem(1, 0, new QTableWidgetItem(QStringLiteral("Pos.")));
  grid_->setItem(2, 0, new QTableWidgetItem(QStringLiteral("Len.")));
  // The editable cells need items from the start, because ReadGrid and SetAnalyzeDefText use them
  // without null checks.
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= kKeyParts; ++c) grid_->setItem(r, c, new QTableWidgetItem(QString()));
  for (int c = 0; c < 4; ++c) grid_->setColumnWidth(c, 50);
  // Four 50-pixel columns and three rows, plus 4 pixels for the frame.
  grid_->setFixedSize(4 * 50 + 4, 3 * grid_->rowHeight(0) + 4);
  config->addWidget(grid_);
  top->addLayout(config);

  auto* controls = new QGridLayout;
  controls->addWidget(new QLabel(QStringLiteral("Analyze scope:"), central), 0, 0);
  scopeCombo_ = new QComboBox(central);
  for (const char* name : kScopeNames) scopeCombo_->addItem(QString::fromLatin1(name));
  scopeCombo_->setCurrentIndex(kDefaultScope);
  controls->addWidget(scopeCombo_, 0, 1);
  fromCombo_ = new QComboBox(central);
  fromCombo_->addItems({QStringLiteral("From newest line"), QStringLiteral("From manual pos.")});
  controls->addWidget(fromCombo_, 1, 1);
  // Makes one push button, connects it to a member slot and places it in the controls grid.
  const auto button = [&](const char* text, int row, int col, void (TTopTenForm::*slot)()) {
    auto* b = new QPushButton(QString::fromLatin1(text), central);
    connect(b, &QPushButton::clicked, this, slot);
    controls->addWidget(b, row, col);
  };
  button("Start", 0, 2, &TTopTenForm::StartClick);
  button("Stop", 1, 2, &TTopTenForm::StopClick);
  button("Show temp. result", 0, 3, &TTopTenForm::ShowClick);
  button("Clear analyze", 1, 3, &TTopTenForm::ClearClick);
  controls->addWidget(new QLabel(QStringLiteral("Progress:"), central), 2, 0);
  progressLabel_ = new QLabel(QStringLiteral("0 records"), central);
  controls->addWidget(progressLabel_, 2, 1);
  top->addLayout(controls);
  top->addStretch(1);
  layout->addLayout(top);

  auto* thresholdRow = new QHBoxLayout;
  thresholdRow->addWidget(new QLabel(QStringLiteral("Minimum occurences:"), central));
  threshold_ = new QSpinBox(central);
  threshold_->setRange(1, 9999);
  threshold_->setValue(4);
  thresholdRow->addWidget(threshold_);
  thresholdRow->addStretch(1);
  layout->addLayout(thresholdRow);
  listView_ = new QTreeWidget(central);
  listView_->setRootIsDecorated(false);
  listView_->setStyleSheet(QStringLiteral("QTreeWidget { background: black; color: white; }"));
  listView_->setColumnCount(5);
  for (int c = 0; c < 5; ++c) listView_->setColumnWidth(c, kColumnWidths[c]);
  // The labels stay blank until ShowClick sets them from the key definition.
  listView_->setHeaderLabels({QString(), QString(), QString(), QString(), QString()});
  // The "No result" placeholder also maps to row 0, but OpenDetails rejects it because
  // resultShown_ is false then.
  connect(listView_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    OpenDetails(listView_->indexOfTopLevelItem(item));
  });
  layout->addWidget(listView_, 1);
  setCentralWidget(central);
  // Three panels: the scan's state, then two the window leaves empty.
  state_ = new QLabel(QStringLiteral("Idle"), this);
  state_->setFixedWidth(150);
  statusBar()->addWidget(state_);
  for (int i = 0; i < 2; ++i) {
    auto* panel = new QLabel(this);
    panel->setFixedWidth(50);
    statusBar()->addWidget(panel);
  }
  resize(900, 500);

  timer_ = new QTimer(this);
  timer_->setInterval(kTimerMs);
  connect(timer_, &QTimer::timeout, this, &TTopTenForm::TimerTick);
  // One detail window, created here and refilled by each OpenDetails.
  detail_ = new TTTDetailForm(this);
  // Overwrite confirmation is off here because SaveAs checks for the file only after it has
  // changed the extension. The filter index is 2 for the CSV filter and 1 for any other choice.
  RunSaveDialog = [this]() -> std::pair<QString, int> {
    QString selected;
    const QString xlsx = QStringLiteral("Excel file (XLSX) (*.XLSX)");
    const QString csv = QStringLiteral("CSV file (comma separated text file) (*.CSV)");
    const QString name = QFileDialog::getSaveFileName(this, QString::fromLatin1(kCaption),
                                                      QString(), xlsx + ";;" + csv, &selected,
                                                      QFileDialog::DontConfirmOverwrite);
    return {name, selected == csv ? 2 : 1};
  };
}

// Stops polling first, then the scan that list_ runs.
TTopTenForm::~TTopTenForm() {
  timer_->stop();
  list_.StopScan();
}

// Each part's position comes from row 1 and its length from row 2. Empty or unparsable text gives
// 0, so "abc" reads as 0.
TKeyDef TTopTenForm::ReadGrid() const {
  TKeyDef def;
  for (int i = 0; i < kKeyParts; ++i) {
    int32_t v = 0;
    def.KeyPos[i] = ParseInt32(grid_->item(1, i + 1)->text().toStdString(), v) ? v : 0;
    def.KeyLen[i] = ParseInt32(grid_->item(2, i + 1)->text().toStdString(), v) ? v : 0;
  }
  return def;
}

// The qualified name calls the free function, which this member would otherwise hide.
std::string TTopTenForm::AnalyzeDefText() const {
  return quorin::AnalyzeDefText(ReadGrid());
}

// Values of 0 or below show as empty cells, which ReadGrid reads back as 0.
void TTopTenForm::SetAnalyzeDefText(const std::string& text) {
  const TKeyDef def = ParseAnalyzeDef(text);
  for (int i = 0; i < kKeyParts; ++i) {
    grid_->item(1, i + 1)->setText(def.KeyPos[i] > 0 ? QString::number(def.KeyPos[i]) : QString());
    grid_->item(2, i + 1)->setText(def.KeyLen[i] > 0 ? QString::number(def.KeyLen[i]) : QString());
  }
}

void TTopTenForm::StartClick() {
  TReaderStore& store = services_.Store;
  if (!store.IsOpen()) {
    services_.Messages.Show(TMsgKind::Information, kCaption, "No channel is open.", MsgOk);
    return;
  }
  // An index of -1 would read before the start of kScopeHours.
  if (scopeCombo_->currentIndex() < 0) scopeCombo_->setCurrentIndex(kDefaultScope);
  // The scope in days. For example, a 12-hour scope gives 0.5, which is then subtracted from a
  // date-time.
  const double days = kScopeHours[static_cast<std::size_t>(scopeCombo_->currentIndex())] / 24.0;
  TScanRequest r;
  r.DatFileName = store.Store().DatFileName();
  r.PekFileName = store.Store().PekFileName();
  r.RecordSize = store.RecordSize();
  r.RecordCount = store.RecordCount();
  r.StartRecNo = store.WrapRecordIndex(services_.NewestRecNo());
  // Manual position: the period ends at the page top's time when PageTopTime gives one, otherwise
  // now. Newest line: it runs from now minus the scope up to the fixed value 999999.0.
  if (fromCombo_->currentIndex() == 1) {
    TDateTime top = 0;
    r.ToTime = services_.PageTopTime(top) ? top : NowDateTime(services_.Time);
    r.FromTime = r.ToTime - days;
  } else {
    r.ToTime = 999999.0;
    r.FromTime = NowDateTime(services_.Time) - days;
  }
  // Clears the old counts before setting the key definition and starting the new scan.
  list_.Clear();
  list_.SetKeyDef(ReadGrid());
  list_.StartScan(r);
  // Shows the new state at once instead of after the first 450 ms interval.
  TimerTick();
  timer_->start();
}

// Headers are built from the key definition held by list_, not from the grid. For example, with
// parts 1 and 3 defined they are "Pos1", "Pos3", "Count", then two blanks. They are applied only
// when list_ holds keys.
void TTopTenForm::ShowClick() {
  shownRows_ = list_.Result(threshold_->value());
  listView_->clear();
  const TKeyDef def = list_.KeyDef();
  QStringList headers;
  for (int i = 0; i < kKeyParts; ++i)
    if (def.KeyPos[i] > 0) headers << QStringLiteral("Pos%1").arg(i + 1);
  headers << QStringLiteral("Count");
  while (headers.size() < 5) headers << QString();
  if (list_.KeyCount() > 0) listView_->setHeaderLabels(headers);
  for (const TResultRow& row : shownRows_) {
    QStringList cells;
    for (const std::string& p : row.Parts) cells << QFromCp(p);
    cells << QString::fromStdString(row.CountText);
    new QTreeWidgetItem(listView_, cells);
  }
  resultShown_ = !shownRows_.empty();
  // A placeholder row; with resultShown_ false, double-clicking it and the detail lookups are
  // ignored.
  if (!resultShown_) new QTreeWidgetItem(listView_, {QStringLiteral("No result")});
  // The count column's index equals the number of defined parts. It is taken from the built
  // labels, so it is right even when the view's headers were left unchanged.
  FitColumns(static_cast<int>(headers.indexOf(QStringLiteral("Count"))));
}

// Example: a 500-pixel viewport and a count needing 80 pixels leave a room of 420. Two parts
// needing 300 each (600 in all) are each scaled to 300*420/600 = 210.
void TTopTenForm::FitColumns(int countColumn) {
  // The count shows whole; the key parts take what their texts need, at
  // most their designed widths, and give way where the count would lie
  // beyond the window.
  const QFontMetrics fm(listView_->font());
  const QFontMetrics header(listView_->header()->font());
  // Each column gets twice the style's header margin plus 12 pixels beyond its widest text.
  const int margin = 2 * listView_->style()->pixelMetric(QStyle::PM_HeaderMargin) + 12;
  // The widest of the column's header text and every row's text in that column.
  const auto needed = [&](int c) {
    int w = header.horizontalAdvance(listView_->headerItem()->text(c));
    for (int r = 0; r < listView_->topLevelItemCount(); ++r)
      w = std::max(w, fm.horizontalAdvance(listView_->topLevelItem(r)->text(c)));
    return w + margin;
  };
  int parts = 0;
  std::vector<int> widths;
  for (int c = 0; c < countColumn; ++c) {
    widths.push_back(std::min(needed(c), kColumnWidths[c]));
    parts += widths.back();
  }
  const int count = needed(countColumn);
  const int room = listView_->viewport()->width() - count;
  // The parts > 0 test guards the division. A negative room counts as 0, so every part then drops
  // to kMinPartColumn.
  if (parts > room && parts > 0)
    for (int& w : widths) w = std::max(kMinPartColumn, w * std::max(room, 0) / parts);
  for (int c = 0; c < countColumn; ++c)
    listView_->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
  listView_->setColumnWidth(countColumn, count);
}

// Discards the counts and the shown rows; the detail window keeps whatever it shows.
void TTopTenForm::ClearClick() {
  list_.Clear();
  shownRows_.clear();
  listView_->clear();
  resultShown_ = false;
}

// The timer stops itself only when no scan runs and the window is hidden; showEvent starts it
// again.
void TTopTenForm::TimerTick() {
  QString progress = QStringLiteral("%1 records").arg(list_.RecordsAdded());
  if (const int64_t leftOut = list_.RecordsLeftOut(); leftOut > 0)
    progress += QStringLiteral(", %1 left out (overwritten by the writer)").arg(leftOut);
  progressLabel_->setText(progress);
  state_->setText(QString::fromStdString(list_.StateText()));
  if (!list_.Running() && !isVisible()) timer_->stop();
}

QString TTopTenForm::ProgressText() const {
  return progressLabel_->text();
}
QString TTopTenForm::StateText() const {
  return state_->text();
}

// Passes the range first..first+count to list_ with a request that names the store's files and
// sizes but sets no times or start record. Does nothing when no channel is open.
void TTopTenForm::LinesPassedOver(int64_t first, int64_t count) {
  TReaderStore& store = services_.Store;
  if (!store.IsOpen()) return;
  TScanRequest r;
  r.DatFileName = store.Store().DatFileName();
  r.PekFileName = store.Store().PekFileName();
  r.RecordSize = store.RecordSize();
  r.RecordCount = store.RecordCount();
  list_.CountPassedOver(r, first, count);
}

// Row indexes outside the shown rows, and the placeholder row, are ignored.
void TTopTenForm::OpenDetails(int row) {
  if (!resultShown_ || row < 0 || row >= static_cast<int>(shownRows_.size())) return;
  TTTTagDetails details;
  // A key cleared since the list was shown has no details any more.
  if (!list_.DetailsOf(shownRows_[static_cast<std::size_t>(row)].Key, details)) return;
  // The title is the key's parts joined with "/".
  detail_->setWindowTitle(QFromCp(details.PartsText("/")));
  detail_->Prepare(std::move(details));
  detail_->show();
  detail_->raise();
}

// Takes the texts as shown, so a "No result" row is exported too. Trailing empty cells are
// dropped, but the first cell is always kept. Texts are converted back to the code page.
std::vector<std::vector<std::string>> TTopTenForm::RowTexts() const {
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < listView_->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* item = listView_->topLevelItem(r);
    std::vector<std::string> cells;
    int last = item->columnCount();
    while (last > 1 && item->text(last - 1).isEmpty()) --last;
    for (int c = 0; c < last; ++c) cells.push_back(CpFromQ(item->text(c)));
    rows.push_back(std::move(cells));
  }
  return rows;
}

void TTopTenForm::SaveAsClick() {
  const auto [name, filter] = RunSaveDialog();
  if (name.isEmpty()) return;
  SaveAs(name.toStdString(), filter);
}

// For example, "report.txt" saved as CSV becomes "report.CSV". A write error is reported in a
// message box, and a declined overwrite writes nothing.
void TTopTenForm::SaveAs(const std::string& fileName, int filterIndex) {
  // The extension is the file name's last one, replaced.
  const std::string path = ChangeFileExtension(fileName, filterIndex == 2 ? ".CSV" : ".XLSX");
  if (QFileInfo::exists(QString::fromStdString(path)) &&
      services_.Messages.Show(TMsgKind::Confirmation, kCaption, "Overwrite " + path + " ?",
                              MsgYes | MsgNo) != MsgYes)
    return;
  std::string errorText;
  const auto rows = RowTexts();
  const bool ok = filterIndex == 2 ? WriteResultCsv(path, rows, errorText)
                                   : WriteResultWorkbook(path, rows, errorText);
  if (!ok) services_.Messages.Show(TMsgKind::Error, kCaption, errorText, MsgOk);
}

// Applies the main font when the function is set, then refreshes the shown result and resumes
// polling.
void TTopTenForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (MainFont) listView_->setFont(MainFont());
  ShowClick();
  timer_->start();
}

// ---- detail window ----

TTTDetailForm::TTTDetailForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  auto* layout = new QVBoxLayout(this);
  lineCount_ = new QLabel(QStringLiteral("Line count:"), this);
  layout->addWidget(lineCount_);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  auto* timesRow = new QWidget(splitter);
  auto* h = new QHBoxLayout(timesRow);
  h->setContentsMargins(0, 0, 0, 0);
  // Draws the visible slice of occurrence times.
  paintBox_ = new TPaintBox([this](QPainter& p) { PaintTimes(p); }, timesRow);
  paintBox_->setMinimumHeight(120);
  h->addWidget(paintBox_, 1);
  scrollBar_ = new QScrollBar(Qt::Vertical, timesRow);
  scrollBar_->setPageStep(7);
  // Each scroll move recomputes the slice of times that is drawn.
  connect(scrollBar_, &QScrollBar::valueChanged, this, [this] { ShowTimes(); });
  h->addWidget(scrollBar_);
  auto* graphPart = new QWidget(splitter);
  auto* v = new QVBoxLayout(graphPart);
  v->setContentsMargins(0, 0, 0, 0);
  // The graph is built for the box's width whenever that changes: also
  // when the window is first laid out after Prepare.
  graphBox_ =
      new TPaintBox([this](QPainter& p) { PaintGraph(p); }, graphPart, [this] { BuildGraph(); });
  graphBox_->setMinimumHeight(60);
  v->addWidget(graphBox_, 1);
  auto* labels = new QHBoxLayout;
  timeLabel1_ = new QLabel(graphPart);
  timeLabel2_ = new QLabel(graphPart);
  labels->addWidget(timeLabel1_);
  labels->addStretch(1);
  labels->addWidget(timeLabel2_);
  v->addLayout(labels);
  layout->addWidget(splitter, 1);
  resize(420, 420);
}

QString TTTDetailForm::LineCountText() const {
  return lineCount_->text();
}

// Signals are blocked so that setting the range and value does not run ShowTimes before the call
// below. The range 0..Count lets the scroll value name the first occurrence shown.
void TTTDetailForm::Prepare(TTTTagDetails details) {
  details_ = std::move(details);
  scrollBar_->blockSignals(true);
  scrollBar_->setRange(0, Count());
  scrollBar_->setValue(0);
  scrollBar_->blockSignals(false);
  ShowTimes();
  BuildGraph();
}

void TTTDetailForm::ShowTimes() {
  lineCount_->setText(QStringLiteral("Line count: %1").arg(Count()));
  // With no occurrences the maximum is 0, so 1 is used to avoid dividing by zero.
  const int maximum = std::max(scrollBar_->maximum(), 1);
  // Because the maximum equals Count, start equals the scroll value. For example, 250 occurrences
  // at value 100 show occurrences 100 to 199.
  const int start =
      static_cast<int>(std::lround(static_cast<double>(Count()) * scrollBar_->value() / maximum));
  timeTexts_.clear();
  for (int i = start; i < Count() && static_cast<int>(timeTexts_.size()) < kTimesShown; ++i)
    timeTexts_.push_back(DateTimeText(details_.Occurrences[static_cast<std::size_t>(i)].DateTime));
  paintBox_->update();
}

void TTTDetailForm::BuildGraph() {
  const int w = graphBox_->width();
  // Before the first layout the width is 0; the resize callback builds the graph once a real width
  // exists.
  if (w <= 0) return;
  std::vector<TDateTime> times;
  times.reserve(details_.Occurrences.size());
  for (const TOccurrence& o : details_.Occurrences) times.push_back(o.DateTime);
  graph_ = quorin::BuildGraph(times, w, graphBox_->height());
  // The left label shows the last occurrence's time and the right label the first's.
  timeLabel1_->setText(times.empty() ? QString()
                                     : QString::fromStdString(DateTimeText(times.back())));
  timeLabel2_->setText(times.empty() ? QString()
                                     : QString::fromStdString(DateTimeText(times.front())));
  graphBox_->update();
}

void TTTDetailForm::PaintTimes(QPainter& p) {
  p.fillRect(paintBox_->rect(), Qt::black);
  QFont f(QStringLiteral("Sans Serif"));
  f.setPointSize(8);
  p.setFont(f);
  p.setPen(Qt::yellow);
  int y = 0;
  for (const std::string& t : timeTexts_) {
    // Stops once a row would start below the box, even if more texts are held.
    if (y > paintBox_->height()) break;
    p.drawText(2, y + kTimeRowPixels - 3, QString::fromStdString(t));
    y += kTimeRowPixels;
  }
}

void TTTDetailForm::PaintGraph(QPainter& p) {
  p.fillRect(graphBox_->rect(), Qt::black);
  p.setPen(QPen(Qt::yellow, 1));
  const int bottom = graphBox_->height();
  // Only the columns the graph holds are drawn, whatever the box's width.
  const int w = std::min<int>(graphBox_->width(), static_cast<int>(graph_.size()) - 1);
  for (int x = 1; x <= w; ++x) {
    const int g = graph_[static_cast<std::size_t>(x)];
    if (g > 0) p.drawLine(x, bottom, x, bottom - g);
  }
}

}  // namespace quorin
