/*
 * Provides the Scheduler window and its dialog. TSchedForm lists the schedulable event names, adds
 * a job for the chosen name, and shows one grid row per job with its type, schedule, last run and
 * next run. Double-clicking a row opens the job's own settings window, and a context menu either
 * sets the schedule time or deletes the row. Every change goes straight to the shared TSchedJobs,
 * and the grid is then rebuilt from it. TScheduleTimeForm turns a count and a unit into schedule
 * text such as "M,15", and TCountEdit is the spin-box field that holds the count. Names cross
 * between the registry and the widgets with a cp1252 to UTF-8 conversion each way.
 */
#include "writer/actions/scheduler/ui/schedform.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTableWidget>
#include <algorithm>

#include "common/convert.h"
#include "common/text.h"

namespace quorin {
namespace {

// A time of 0 means the schedule has no run, so the cell shows a word instead of a date.
QString DateTimeCell(TDateTime t) {
  return t == 0 ? QStringLiteral("Not available") : QString::fromStdString(DateTimeText(t));
}

}  // namespace

TCountEdit::TCountEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setValue(kMin);
  // Every change of text asks for a new size, because sizeHint depends on the text.
  connect(lineEdit(), &QLineEdit::textChanged, this, [this] { updateGeometry(); });
}

QSize TCountEdit::sizeHint() const {
  const QFontMetrics fm(fontMetrics());
  // Two pixels for the cursor, as the spin boxes of the toolkit leave.
  const int w =
      std::max(fm.horizontalAdvance(QString::number(kMax)), fm.horizontalAdvance(text())) + 2;
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  return style()->sizeFromContents(QStyle::CT_SpinBox, &option,
                                   QSize(w, lineEdit()->sizeHint().height()), this);
}

QSize TCountEdit::minimumSizeHint() const {
  return sizeHint();
}

int TCountEdit::value() const {
  // The text is read as cp1252 bytes, with 1 passed as the default for text that does not parse as
  // a number.
  return StrToIntDef(Utf8ToCp1252(text().toStdString()), 1);
}

void TCountEdit::setValue(int value) {
  lineEdit()->setText(QString::number(value));
}

void TCountEdit::stepBy(int steps) {
  // Summed in 64 bits, so stepping near the int limits cannot overflow before the clamp.
  const int64_t next = static_cast<int64_t>(value()) + steps;
  setValue(static_cast<int>(std::clamp<int64_t>(next, kMin, kMax)));
  selectAll();
}

QValidator::State TCountEdit::validate(QString&, int&) const {
  // Any typed text stays in the field; value() decides what it means.
  return QValidator::Acceptable;  // taken as typed
}

QAbstractSpinBox::StepEnabled TCountEdit::stepEnabled() const {
  // Both arrows are always enabled, even at a limit, because stepBy clamps the result.
  return StepUpEnabled | StepDownEnabled;
}

TScheduleTimeForm::TScheduleTimeForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Define time schedule"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Run this event every: "), this));
  CountEdit = new TCountEdit(this);
  CountEdit->setObjectName(QStringLiteral("CountEdit"));
  row->addWidget(CountEdit);
  UnitBox = new QComboBox(this);
  UnitBox->addItems({QStringLiteral("Second"), QStringLiteral("Minute"), QStringLiteral("Hour")});
  row->addWidget(UnitBox);
  layout->addLayout(row);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("Ok"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TScheduleTimeForm::LoadFrom(const TQuorSchedule& schedule) {
  // The up-down buttons hold the count in their range, so a count outside it
  // (a new schedule's 0, an edited settings file) shows as the nearest
  // limit; OK keeps what is shown, Cancel keeps the schedule as it was.
  CountEdit->setValue(std::clamp(schedule.Count, TCountEdit::kMin, TCountEdit::kMax));
  // Any unit other than H or M shows as Second; the indices follow the item order given to
  // UnitBox.
  UnitBox->setCurrentIndex(schedule.UnitChar == 'H' ? 2 : schedule.UnitChar == 'M' ? 1 : 0);
}

std::string TScheduleTimeForm::ScheduleText() const {
  const std::string unit = UpperCase(Trim(UnitBox->currentText().toStdString()));
  // Read back from the visible item text, so this must match the items added in the constructor;
  // Minute with 15 gives "M,15". The count goes in unclamped when it was typed by hand.
  const char u = unit == "HOUR" ? 'H' : unit == "MINUTE" ? 'M' : 'S';
  return std::string(1, u) + "," + std::to_string(CountEdit->value());
}

TSchedForm::TSchedForm(TSchedJobs& jobs, QWidget* parent)
    : QWidget(parent, Qt::Window), jobs_(jobs) {
  setWindowTitle(QStringLiteral("Scheduler"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("Available events:"), this));
  EventList = new QListWidget(this);
  left->addWidget(EventList);
  top->addLayout(left);
  AddButton = new QPushButton(QStringLiteral(">>> Add >>>"), this);
  top->addWidget(AddButton);
  Grid = new QTableWidget(this);
  Grid->setColumnCount(4);
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  Grid->horizontalHeader()->setStretchLastSection(true);
  Grid->verticalHeader()->hide();
  Grid->setContextMenuPolicy(Qt::CustomContextMenu);
  top->addWidget(Grid, 1);
  layout->addLayout(top, 1);
  TimeLabel = new QLabel(this);
  layout->addWidget(TimeLabel);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("&Ok"), this);
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
  auto* apply = new QPushButton(QStringLiteral("&Apply"), this);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addWidget(apply);
  layout->addLayout(buttons);
  // Room for the four columns beside the list of events.
  resize(900, 400);

  // Both only hide the window: changes have already gone to jobs_, so Cancel does not undo them.
  connect(ok, &QPushButton::clicked, this, &QWidget::hide);
  connect(cancel, &QPushButton::clicked, this, &QWidget::hide);
  connect(AddButton, &QPushButton::clicked, this, &TSchedForm::AddSelectedEvent);
  connect(EventList, &QListWidget::itemDoubleClicked, this, [this] { AddSelectedEvent(); });
  connect(Grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { EditRow(row); });
  connect(Grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The menu acts on the current row, not the row under the click. It can be -1, which the
    // handlers reject.
    const int row = Grid->currentRow();
    QMenu menu(this);
    menu.addAction(QStringLiteral("Set schedule time"), this,
                   [this, row] { SetScheduleTime(row); });
    menu.addAction(QStringLiteral("Delete"), this, [this, row] { DeleteRow(row); });
    menu.exec(Grid->viewport()->mapToGlobal(at));
  });
  // A replaceable hook; the default runs the dialog modally and reports OK.
  RunTimeDialog = [](TScheduleTimeForm& dialog) { return dialog.exec() == QDialog::Accepted; };
}

void TSchedForm::Prepare() {
  EventList->clear();
  for (const std::string& name : jobs_.AvailableEvents())
    EventList->addItem(QString::fromStdString(Cp1252ToUtf8(name)));
  Grid->setHorizontalHeaderLabels({QStringLiteral("Type"), QStringLiteral("Schedule"),
                                   QStringLiteral("Last run"), QStringLiteral("Next run")});
  RefreshGrid();
}

void TSchedForm::RefreshGrid() {
  // Row 0 of the Windows version's grid was its title row; here the header holds the
  // titles, so schedule i sits in table row i.
  Grid->setRowCount(jobs_.Count());
  for (int i = 0; i < jobs_.Count(); ++i) {
    const TQuorSchedule& s = jobs_.Schedule(i);
    const QString cells[] = {QString::fromStdString(Cp1252ToUtf8(jobs_.Job(i).DisplayName())),
                             QString::fromStdString(s.ScheduleToText()), DateTimeCell(s.LastRun),
                             DateTimeCell(s.NextRun)};
    for (int c = 0; c < 4; ++c) Grid->setItem(i, c, new QTableWidgetItem(cells[c]));
  }
}

void TSchedForm::RefreshClock() {
  // A hidden window skips the redraw entirely.
  if (!isVisible()) return;
  TimeLabel->setText(QString::fromStdString(DateTimeText(jobs_.Now())));
  RefreshGrid();
}

void TSchedForm::AddSelectedEvent() {
  const QList<QListWidgetItem*> selected = EventList->selectedItems();
  if (selected.isEmpty()) return;
  // Only the first selected name is used. A name the registry cannot build adds nothing, and the
  // grid is refreshed anyway.
  jobs_.AddJob(Utf8ToCp1252(selected.first()->text().toStdString()));
  RefreshGrid();
}

void TSchedForm::SetScheduleTime(int row) {
  if (row >= 0 && row < jobs_.Count()) {
    TScheduleTimeForm dialog(this);
    dialog.LoadFrom(jobs_.Schedule(row));
    // Only OK writes the text. SetSchedule also recalculates the next run, which the refresh below
    // then shows.
    if (RunTimeDialog(dialog)) jobs_.SetSchedule(row, dialog.ScheduleText());
  }
  RefreshGrid();
}

void TSchedForm::DeleteRow(int row) {
  if (row < 0 || row >= jobs_.Count()) return;
  jobs_.Delete(row);
  RefreshGrid();
}

void TSchedForm::EditRow(int row) {
  // Opens the job's own settings window; the grid does not change here.
  if (row >= 0 && row < jobs_.Count()) jobs_.Job(row).Edit();
}

}  // namespace quorin
