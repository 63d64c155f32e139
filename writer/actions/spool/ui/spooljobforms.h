// The settings windows "Send email" and "SMS Send" of the spool jobs, on the
// edit protocol of every filter window.
//
// Thread: user-interface thread only.
#pragma once

#include <functional>
#include <string>

#include "writer/actions/spool/spooljobs.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/ui/settingsform.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace quorin {

class TMessageBoxService;

// What the mail window needs besides its job: the message boxes and the
// options window, where the SMTP server is set.
struct TSpoolWindowServices {
  TMessageBoxService* Messages = nullptr;
  std::function<void()> ShowOptions;
};

class TSendMailSettingsForm : public TFilterSettingsForm {
  Q_OBJECT
 public:
  TSendMailSettingsForm(TPJSendMail& job, TSpoolWindowServices services);

  QLineEdit* AddressEdit = nullptr;
  QCheckBox* SubjectContainLineCheck = nullptr;
  QLineEdit* SubjectEdit = nullptr;
  QLineEdit* InsertTextEdit = nullptr;
  QSpinBox* InsertPosEdit = nullptr;
  QLineEdit* MinimumTimeEdit = nullptr;
  QLineEdit* CutFromEdit = nullptr;
  QLineEdit* CutToEdit = nullptr;
  QPlainTextEdit* ExtraAddressesMemo = nullptr;
  QCheckBox* OnlyWhenSmsCheck = nullptr;

 protected:
  void FillControls() override;
  void CopyToObject() override;
  bool RefillOnEdit() const override { return true; }

 private:
  void AddressEditChange();

  TPJSendMail& job_;
  TSpoolWindowServices services_;
  bool addressWasEmpty_ = true;
};

class TSmsSendSettingsForm : public TFilterSettingsForm {
  Q_OBJECT
 public:
  explicit TSmsSendSettingsForm(TPJSMSSend& job);

  QLineEdit* NumberEdit = nullptr;
  QLineEdit* MinimumTimeEdit = nullptr;
  QLineEdit* CutFromEdit = nullptr;
  QLineEdit* CutToEdit = nullptr;
  QPlainTextEdit* ExtraNumbersMemo = nullptr;

 protected:
  void FillControls() override;
  void CopyToObject() override;
  bool RefillOnEdit() const override { return true; }

 private:
  void NumberEditChange();

  TPJSMSSend& job_;
  bool numberWasEmpty_ = true;
};

// Puts both windows into their job classes' registry entries; false, with
// the reason, when an entry is missing.
bool PlugSpoolJobWindows(TFilterRegistry& registry, TSpoolWindowServices services,
                         std::string& errorText);

}  // namespace quorin
