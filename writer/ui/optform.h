// "Quorin options": the SMTP values the mail jobs copy into their spool
// files, the reader's photo directory, the hard-copy printer and the colour
// groups it leaves out, the exit password, the autostart entry and the SMS
// switch. "Enable printer", "SMS Enabled" and "Autostart at computer
// startup" act when clicked; the rest is stored by OK. The exit password is
// never shown: its edit starts empty, is open for typing only when no
// password is set or after Unlock, and OK keeps the password unless a new
// one was typed (an edit the user emptied removes it). User-interface
// thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "common/settings.h"
#include "writer/colorgroups.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace quorin {

class TMessageBoxService;

struct TOptFormServices {
  // The settings edited here; null while the writer has none yet.
  std::function<TGeneralSettings*()> General;
  std::function<TEmailSettings*()> Email;
  TMessageBoxService* Messages = nullptr;
  // Writes QUORIN.XML (a failure is shown there); false when it failed.
  std::function<bool()> SaveConfig;
  // Closes the hard-copy printer and opens it with its new name.
  std::function<void()> ReopenPrinter;
  // The new set of colour groups the printer leaves out.
  std::function<void(const TColourGroupSet&)> DisabledGroupsChanged;
  // Asks for the exit password; true when it was given right (or none is set).
  std::function<bool()> CheckExitPassword;
  std::function<std::vector<std::string>()> Printers;
  std::function<bool()> SmsEnabled;
  std::function<void(bool)> SetSmsEnabled;
  // The main window's status bar is out of date.
  std::function<void()> StatusChanged;
  // The autostart entries' directory and the program they start.
  std::string AutostartDir;
  std::string ProgramPath;
};

class TOptForm : public QDialog {
  Q_OBJECT
 public:
  explicit TOptForm(TOptFormServices services, QWidget* parent = nullptr);

  // Fills the controls from the settings and shows the window (nothing
  // while there are no settings).
  void ShowOptions();
  // The switches that act at once, as the settings hold them now.
  void RefreshSwitches();

  QLineEdit* MailServerEdit;
  QLineEdit* UserIDEdit;
  QLineEdit* MailFromEdit;
  QLineEdit* MailReplyToEdit;
  QLineEdit* PhotoEdit;
  QComboBox* HardCopyCombo;
  QCheckBox* EnablePrinterBox;
  QCheckBox* PrintAllLinesBox;
  QListWidget* PrintGroupBox;  // "0 (default)", "1" ... "16", checkable
  QLineEdit* ExitPasswordEdit;
  QPushButton* UnlockButton;
  QCheckBox* AutoStartBox;
  QCheckBox* SMSBox;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 private:
  void FormShow();
  void OkButtonClick();
  void EnablePrinterBoxClick();
  void SMSBoxClick();
  void AutoStartBoxClick();
  void UnlockButtonClick();
  // The ticked boxes 0..16 and, as they were, the groups above 16.
  std::string DisabledGroupsText() const;
  void Message(const std::string& text);

  TOptFormServices services_;
  bool passwordUnlocked_ = false;
  // Text went into the password edit since it was opened for typing.
  bool passwordTyped_ = false;
  QTimer* switchTimer_;
};

}  // namespace quorin
