// The window "Scheduler": the schedulable job classes, the schedules with
// their jobs in a grid (type, schedule, last run, next run), adding, timing,
// editing and deleting them. Changes take effect at once; they reach the
// settings file with its next save. And the interval dialog "Define time
// schedule".
//
// Thread: user-interface thread only.
#pragma once

#include <QDialog>
#include <QWidget>

#include "writer/actions/scheduler/schedjobs.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace quorin {

class TScheduleTimeForm : public QDialog {
  Q_OBJECT

 public:
  explicit TScheduleTimeForm(QWidget* parent = nullptr);
  void LoadFrom(const TQuorSchedule& schedule);
  // The schedule's text form of the dialog's values.
  std::string ScheduleText() const;

  QSpinBox* CountEdit = nullptr;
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
