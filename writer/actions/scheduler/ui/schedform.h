// The window "Scheduler": the schedulable job classes, the schedules with
// their jobs in a grid (type, schedule, last run, next run), adding, timing,
// editing and deleting them. Changes take effect at once; they reach the
// settings file with its next save. And the interval dialog "Define time
// schedule".
//
// Thread: user-interface thread only.
#pragma once

#include <QAbstractSpinBox>
#include <QDialog>
#include <QWidget>

#include "writer/actions/scheduler/schedjobs.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace quorin {

// The interval's count: the up-down buttons step it between 1 and 32767,
// and what is typed is taken as it stands, so a count of 0 or less can make
// a schedule invalid.
class TCountEdit : public QAbstractSpinBox {
  Q_OBJECT

 public:
  static constexpr int kMin = 1;
  static constexpr int kMax = 32767;

  explicit TCountEdit(QWidget* parent = nullptr);
  // The text as an integer; 1 when it is none.
  int value() const;
  // Shows the number as it is, also outside the buttons' range.
  void setValue(int value);
  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  // Room for the widest count of the range, or the text when it is wider:
  // the base class knows no range to measure.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  StepEnabled stepEnabled() const override;
};

class TScheduleTimeForm : public QDialog {
  Q_OBJECT

 public:
  explicit TScheduleTimeForm(QWidget* parent = nullptr);
  void LoadFrom(const TQuorSchedule& schedule);
  // The schedule's text form of the dialog's values.
  std::string ScheduleText() const;

  TCountEdit* CountEdit = nullptr;
  QComboBox* UnitBox = nullptr;
};

class TSchedForm : public QWidget {
  Q_OBJECT

 public:
  explicit TSchedForm(TSchedJobs& jobs, QWidget* parent = nullptr);

  // Fills the list of available events and the grid's titles.
  void Prepare();
  void RefreshGrid();
  // Called after each tick of the schedule timer.
  void RefreshClock();

  // The actions behind the buttons and the grid's menu; row: the schedule's index.
  void AddSelectedEvent();
  void SetScheduleTime(int row);
  void DeleteRow(int row);
  void EditRow(int row);

  QListWidget* EventList = nullptr;
  QTableWidget* Grid = nullptr;
  QLabel* TimeLabel = nullptr;
  QPushButton* AddButton = nullptr;
  // Where the interval dialog is asked; tests answer it without a window.
  std::function<bool(TScheduleTimeForm& dialog)> RunTimeDialog;

 private:
  TSchedJobs& jobs_;
};

}  // namespace quorin
