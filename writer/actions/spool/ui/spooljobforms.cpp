/*
 * Builds the Qt settings windows for the mail and SMS spool jobs and moves values between their
 * controls and the job objects they edit. Each constructor lays out the controls. FillControls
 * loads the job fields into them, with the address or number edit's signals blocked, and
 * CopyToObject writes them back. Text is converted between UTF-8 and CP1252 on the way, and
 * numbers that cannot be parsed become 0. A text-change handler on the address or number edit
 * fills in a default interval when that field gains text and removes it again when the field is
 * emptied. PlugSpoolJobWindows registers both forms under their job class names.
 */
#include "writer/actions/spool/ui/spooljobforms.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "common/convert.h"
#include "common/text.h"
#include "platform/messagebox.h"

namespace quorin {

namespace {

// Job strings are CP1252 and Qt strings are UTF-16, so every copy goes through UTF-8; S is the
// reverse path. The test's "Ø@x" is stored as "\xD8@x".
QString Q(const std::string& cp1252) {
  return QString::fromStdString(Cp1252ToUtf8(cp1252));
}
std::string S(const QString& text) {
  return Utf8ToCp1252(text.toStdString());
}
// Trims the text and falls back to 0 when it is not an integer. "five" gives 0, and so does an
// empty field.
int32_t Number(const QLineEdit* edit) {
  return StrToIntDef(Trim(S(edit->text())), 0);
}

// Each list entry becomes one memo line, and an empty list gives empty text. MemoLines reads the
// memo back the same way.
QString Lines(const std::vector<std::string>& list) {
  QStringList out;
  for (const std::string& l : list) out << Q(l);
  return out.join('\n');
}

// Memo lines trimmed, empty ones dropped.
std::vector<std::string> MemoLines(const QPlainTextEdit* memo) {
  std::vector<std::string> out;
  // Splits only on '\n'. "  c@x \n\n d@x" gives {"c@x", "d@x"}.
  for (const QString& l : memo->toPlainText().split('\n')) {
    const std::string t = Trim(S(l));
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

// Puts the edit in a zero-margin row with an optional unit label and a trailing stretch, so the
// edit sits at the left of the form cell. A null unit adds no label.
QWidget* WithUnit(QLineEdit* edit, const char* unit) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(edit);
  if (unit) row->addWidget(new QLabel(unit));
  row->addStretch();
  return box;
}

}  // namespace

TSendMailSettingsForm::TSendMailSettingsForm(TPJSendMail& job, TSpoolWindowServices services)
    : TFilterSettingsForm(job), job_(job), services_(std::move(services)) {
  setWindowTitle("Send email");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  AddressEdit = new QLineEdit;
  form->addRow("Send E-&mail to this address:", AddressEdit);
  SubjectContainLineCheck = new QCheckBox("Subject shall contain the incoming line");
  form->addRow(SubjectContainLineCheck);
  form->addRow(new QLabel("(the subject below will be ignored if checked)"));
  SubjectEdit = new QLineEdit;
  form->addRow("E-mail &subject:", SubjectEdit);
  InsertTextEdit = new QLineEdit;
  InsertPosEdit = new QSpinBox;
  // Positions start at 1. FillControls raises a stored value below 1 to 1 before setting it.
  InsertPosEdit->setRange(1, kMaxInsertPos);
  InsertPosEdit->setValue(1);
  auto* insertRow = new QWidget;
  auto* insert = new QHBoxLayout(insertRow);
  insert->setContentsMargins(0, 0, 0, 0);
  insert->addWidget(InsertTextEdit);
  insert->addWidget(new QLabel("Position:"));
  insert->addWidget(InsertPosEdit);
  form->addRow("Insert text in subject:", insertRow);
  MinimumTimeEdit = new QLineEdit;
  form->addRow("Minimum time\n&between mails:", WithUnit(MinimumTimeEdit, "minutes"));
  CutFromEdit = new QLineEdit;
  form->addRow("Cut line &from\nposition:", WithUnit(CutFromEdit, nullptr));
  CutToEdit = new QLineEdit;
  form->addRow("Cut &to\nposition:", WithUnit(CutToEdit, nullptr));
  layout->addLayout(form);
  layout->addWidget(new QLabel("Send E-mail to these addresses also:"));
  ExtraAddressesMemo = new QPlainTextEdit;
  layout->addWidget(ExtraAddressesMemo);
  OnlyWhenSmsCheck = new QCheckBox("Only enabled when SMS sending is enabled");
  layout->addWidget(OnlyWhenSmsCheck);
  auto* buttons = new QHBoxLayout;
  AddButtons(buttons, true);
  layout->addLayout(buttons);
  // Only the address edit drives the interval default; see AddressEditChange.
  connect(AddressEdit, &QLineEdit::textChanged, this, [this] { AddressEditChange(); });
}

// Acts only when the address changes between empty and non-empty; addressWasEmpty_ holds the
// previous state, so later keystrokes do nothing. Entering an address puts "0" in the interval
// only if that field is blank. Clearing the address removes the interval only if it is still "0",
// so a value the user typed survives.
void TSendMailSettingsForm::AddressEditChange() {
  const bool empty = AddressEdit->text().isEmpty();
  if (addressWasEmpty_ && !empty && MinimumTimeEdit->text().isEmpty())
    MinimumTimeEdit->setText("0");
  if (!addressWasEmpty_ && empty && MinimumTimeEdit->text() == "0") MinimumTimeEdit->clear();
  addressWasEmpty_ = empty;
}

void TSendMailSettingsForm::FillControls() {
  // The blocker keeps AddressEditChange from firing while the stored address is loaded, so loading
  // cannot change the stored interval. addressWasEmpty_ is set by hand instead.
  const QSignalBlocker block(AddressEdit);
  AddressEdit->setText(Q(job_.EmailAddress));
  addressWasEmpty_ = job_.EmailAddress.empty();
  SubjectContainLineCheck->setChecked(job_.SubjectContainLine);
  SubjectEdit->setText(Q(job_.Subject));
  InsertTextEdit->setText(Q(job_.InsertText));
  InsertPosEdit->setValue(std::max(1, job_.InsertPos));
  MinimumTimeEdit->setText(QString::number(job_.MinimumTime));
  CutFromEdit->setText(QString::number(job_.CutFrom));
  CutToEdit->setText(QString::number(job_.CutTo));
  ExtraAddressesMemo->setPlainText(Lines(job_.ExtraAddresses));
  OnlyWhenSmsCheck->setChecked(job_.OnlyWhenSMSEnabled);
}

void TSendMailSettingsForm::CopyToObject() {
  // Only the address is trimmed; the subject and insert text are stored exactly as typed.
  job_.EmailAddress = Trim(S(AddressEdit->text()));
  job_.SubjectContainLine = SubjectContainLineCheck->isChecked();
  job_.Subject = S(SubjectEdit->text());
  job_.InsertText = S(InsertTextEdit->text());
  job_.InsertPos = InsertPosEdit->value();
  job_.MinimumTime = Number(MinimumTimeEdit);
  job_.CutFrom = Number(CutFromEdit);
  job_.CutTo = Number(CutToEdit);
  job_.ExtraAddresses = MemoLines(ExtraAddressesMemo);
  job_.OnlyWhenSMSEnabled = OnlyWhenSmsCheck->isChecked();
  // The check runs after every field is copied, so the values are kept either way. It repeats on
  // each apply while an address is set and the spools' email settings have no SMTP server.
  if (!job_.EmailAddress.empty() && job_.Spools().Services.Email().SmtpServer.empty()) {
    if (services_.Messages)
      services_.Messages->Show(TMsgKind::Information, "Send email",
                               "For email to work, you must define the server settings.", MsgOk);
    // Both services are optional; a missing message box or options callback is skipped.
    if (services_.ShowOptions) services_.ShowOptions();
  }
}

// Has no services, because the SMS form shows no message and opens no other window.
TSmsSendSettingsForm::TSmsSendSettingsForm(TPJSMSSend& job) : TFilterSettingsForm(job), job_(job) {
  setWindowTitle("SMS Send");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  NumberEdit = new QLineEdit;
  form->addRow("&Phone number for SMS:", NumberEdit);
  MinimumTimeEdit = new QLineEdit;
  form->addRow("Minimum time\n&between calls:", WithUnit(MinimumTimeEdit, "minutes"));
  CutFromEdit = new QLineEdit;
  form->addRow("Cut line &from\nposition:", WithUnit(CutFromEdit, nullptr));
  CutToEdit = new QLineEdit;
  form->addRow("Cut &to\nposition:", WithUnit(CutToEdit, nullptr));
  layout->addLayout(form);
  layout->addWidget(new QLabel("Also send to these numbers:"));
  ExtraNumbersMemo = new QPlainTextEdit;
  layout->addWidget(ExtraNumbersMemo);
  auto* buttons = new QHBoxLayout;
  AddButtons(buttons, true);
  layout->addLayout(buttons);
  connect(NumberEdit, &QLineEdit::textChanged, this, [this] { NumberEditChange(); });
}

// Same pattern as AddressEditChange, with "60" as the default interval.
void TSmsSendSettingsForm::NumberEditChange() {
  const bool empty = NumberEdit->text().isEmpty();
  if (numberWasEmpty_ && !empty && MinimumTimeEdit->text().isEmpty())
    MinimumTimeEdit->setText("60");
  if (!numberWasEmpty_ && empty && MinimumTimeEdit->text() == "60") MinimumTimeEdit->clear();
  numberWasEmpty_ = empty;
}

void TSmsSendSettingsForm::FillControls() {
  // Blocks NumberEditChange while loading, as in the mail form's FillControls.
  const QSignalBlocker block(NumberEdit);
  NumberEdit->setText(Q(job_.SMSNumber));
  numberWasEmpty_ = job_.SMSNumber.empty();
  MinimumTimeEdit->setText(QString::number(job_.MinimumTime));
  CutFromEdit->setText(QString::number(job_.CutFrom));
  CutToEdit->setText(QString::number(job_.CutTo));
  ExtraNumbersMemo->setPlainText(Lines(job_.ExtraNumbers));
}

// Unlike the mail form, this runs no check after copying.
void TSmsSendSettingsForm::CopyToObject() {
  job_.SMSNumber = Trim(S(NumberEdit->text()));
  job_.MinimumTime = Number(MinimumTimeEdit);
  job_.CutFrom = Number(CutFromEdit);
  job_.CutTo = Number(CutToEdit);
  job_.ExtraNumbers = MemoLines(ExtraNumbersMemo);
}

// Both registrations run before the results are combined, so a failure in the mail entry does not
// stop the SMS entry. Only the mail window receives the services.
bool PlugSpoolJobWindows(TFilterRegistry& registry, TSpoolWindowServices services,
                         std::string& errorText) {
  const bool mail = registry.PlugFilterWindow(
      "TPJSendMail", FilterWindowOf<TSendMailSettingsForm, TPJSendMail>(services), errorText);
  const bool sms = registry.PlugFilterWindow(
      "TPJSMSSend", FilterWindowOf<TSmsSendSettingsForm, TPJSMSSend>(), errorText);
  return mail && sms;
}

}  // namespace quorin
