// The settings windows of the jobs: Play sound, Run program, Write Line,
// Insert line, SMS Enable/Disable, Say, and the explanatory windows of the
// jobs without settings. Each follows the settings-window edit protocol of
// its base and is found by the job's class name.
//
// Thread: user-interface thread only.
#pragma once

#include <string>

#include "writer/filters/filterarr.h"
#include "writer/filters/ui/settingsform.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QVBoxLayout;

namespace quorin {

class TPJInsertLine;
class TPJPlayWav;
class TPJRun;
class TPJSay;
class TPJSMSSwitch;
class TPJWriteLine;

// Shared layout: controls stacked, buttons in a row at the bottom.
class TJobForm : public TFilterSettingsForm {
  Q_OBJECT

 public:
  TJobForm(TFilter& filter, const QString& caption);

 protected:
  QLineEdit* AddEdit(const QString& label, const char* name);
  QCheckBox* AddCheck(const QString& label, const char* name);
  QPlainTextEdit* AddMemo(const QString& label, const char* name);
  void AddLabel(const QString& text);
  // The buttons with their own captions ("&Ok", "&Apply", "&Cancel").
  void FinishButtons(bool withApply, bool withCancel = true);
  // A window hidden through its frame and opened again shows the job's
  // settings, not what was typed and never applied.
  bool RefillOnEdit() const override { return true; }

  QVBoxLayout* Layout;
};

// A file dropped on the window goes into the edit.
class TFileDropForm : public TJobForm {
  Q_OBJECT

 public:
  using TJobForm::TJobForm;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  QLineEdit* DropTarget = nullptr;
};

class TPlayWavForm : public TFileDropForm {
  Q_OBJECT

 public:
  explicit TPlayWavForm(TPJPlayWav& job);

 protected:
  void FillControls() override;
  void CopyToObject() override;

 private:
  TPJPlayWav& job_;
  QLineEdit* file_;
};

class TRunForm : public TFileDropForm {
  Q_OBJECT

 public:
  explicit TRunForm(TPJRun& job);

 protected:
  void FillControls() override;
  void CopyToObject() override;

 private:
  TPJRun& job_;
  QLineEdit *app_, *params_, *dir_, *delim_, *prefix_;
  QComboBox* show_;
  QCheckBox *ifNo_, *portNo_, *dateTime_, *blinking_, *lineText_;
};

class TWriteLineForm : public TJobForm {
  Q_OBJECT

 public:
  explicit TWriteLineForm(TPJWriteLine& job);

 protected:
  void FillControls() override;
  void CopyToObject() override;

 private:
  TPJWriteLine& job_;
  QPlainTextEdit* lines_;
  QSpinBox* port_;
  QCheckBox *cr_, *lf_, *echo_, *lx_, *upper_, *nmea_;
};

class TInsertLineForm : public TJobForm {
  Q_OBJECT

 public:
  explicit TInsertLineForm(TPJInsertLine& job);

 protected:
  void FillControls() override;
  void CopyToObject() override;

 private:
  TPJInsertLine& job_;
  QPlainTextEdit* lines_;
  QCheckBox* lx_;
};

class TSmsSwitchForm : public TJobForm {
  Q_OBJECT

 public:
  explicit TSmsSwitchForm(TPJSMSSwitch& job);

 protected:
  void FillControls() override;
  void CopyToObject() override;

 private:
  TPJSMSSwitch& job_;
  QCheckBox* delayed_;
  QLineEdit* seconds_;
};

class TSayForm : public TJobForm {
  Q_OBJECT

 public:
  explicit TSayForm(TPJSay& job);

 protected:
  void FillControls() override;
  void CopyToObject() override;

 private:
  TPJSay& job_;
  QLineEdit* say_;
};

// Delete line, Print Line, Enable and Disable printer: what the job does.
class TJobInfoForm : public TJobForm {
  Q_OBJECT

 public:
  TJobInfoForm(TFilter& job, const QString& caption, const QString& text);
};

// Puts every window above into its job class's registry entry.
bool PlugJobWindows(TFilterRegistry& registry, std::string& errorText);

}  // namespace quorin
