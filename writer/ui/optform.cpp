/*
 * A dialog that edits the writer's general and email settings in place. The constructor builds and
 * lays out the controls and connects their signals. ShowOptions fills the controls through
 * FormShow, shows the window and starts a one-second timer that keeps the printer and SMS switches
 * in step while the dialog is visible. OkButtonClick checks the password and every text before it
 * writes anything, then stores all values and calls the save, printer and status callbacks in
 * turn. passwordUnlocked_ and passwordTyped_ carry the password edit's state from FormShow and
 * Unlock through to OK.
 */
#include "writer/ui/optform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "common/text.h"
#include "platform/messagebox.h"
#include "writer/autostart.h"
#include "writer/exitpassword.h"

namespace quorin {
namespace {

constexpr const char* kCaption = "Quorin options";
// The list has one row per group, and row i stands for group i. DisabledGroupsText also uses this
// count as the first group it carries over unchanged from the stored text.
constexpr int kListedGroups = 17;  // 0 to 16

// Settings hold Windows-1252 bytes, while Qt holds Unicode; Q converts for display and S converts
// back for storing.
QString Q(const std::string& s) {
  return QString::fromStdString(Cp1252ToUtf8(s));
}

std::string S(const QString& s) {
  return Utf8ToCp1252(s.toStdString());
}

// Gives each edit its member's name as its object name.
QLineEdit* NamedEdit(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

}  // namespace

TOptForm::TOptForm(TOptFormServices services, QWidget* parent)
    : QDialog(parent), services_(std::move(services)) {
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  MailServerEdit = NamedEdit("MailServerEdit", this);
  UserIDEdit = NamedEdit("UserIDEdit", this);
  MailFromEdit = NamedEdit("MailFromEdit", this);
  MailReplyToEdit = NamedEdit("MailReplyToEdit", this);
  PhotoEdit = NamedEdit("PhotoEdit", this);
  HardCopyCombo = new QComboBox(this);
  HardCopyCombo->setObjectName(QStringLiteral("HardCopyCombo"));
  HardCopyCombo->setEditable(true);
  HardCopyCombo->setMinimumContentsLength(24);
  EnablePrinterBox = new QCheckBox(QStringLiteral("Enable printer"), this);
  PrintAllLinesBox = new QCheckBox(QStringLiteral("Print all lines directly to printer"), this);
  PrintGroupBox = new QListWidget(this);
  PrintGroupBox->setObjectName(QStringLiteral("PrintGroupBox"));
  // FormShow and DisabledGroupsText reach group i through item(i), so the rows must stay in this
  // order.
  for (int i = 0; i < kListedGroups; ++i) {
    auto* item = new QListWidgetItem(i == 0 ? QStringLiteral("0 (default)") : QString::number(i),
                                     PrintGroupBox);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  ExitPasswordEdit = NamedEdit("ExitPasswordEdit", this);
  ExitPasswordEdit->setEchoMode(QLineEdit::Password);
  UnlockButton = new QPushButton(QStringLiteral("Unlock"), this);
  AutoStartBox = new QCheckBox(QStringLiteral("Autostart at computer startup"), this);
  SMSBox = new QCheckBox(QStringLiteral("SMS Enabled"), this);
  OkButton = new QPushButton(QStringLiteral("&Ok"), this);
  CancelButton = new QPushButton(QStringLiteral("&Cancel"), this);

  auto* printer = new QGroupBox(QStringLiteral("Hardcopy printer"), this);
  auto* printerLayout = new QVBoxLayout(printer);
  auto* printerName = new QFormLayout;
  printerName->addRow(QStringLiteral("Printer name:"), HardCopyCombo);
  printerLayout->addLayout(printerName);
  printerLayout->addWidget(EnablePrinterBox);
  printerLayout->addWidget(PrintAllLinesBox);
  auto* groupsLabel =
      new QLabel(QStringLiteral("Disable the following color groups for printer output:"), printer);
  groupsLabel->setWordWrap(true);
  printerLayout->addWidget(groupsLabel);
  printerLayout->addWidget(PrintGroupBox);

  auto* mail = new QGroupBox(QStringLiteral("Email options"), this);
  auto* mailLayout = new QVBoxLayout(mail);
  // Each label is placed directly above its edit.
  const std::pair<const char*, QLineEdit*> mailRows[] = {
      {"Email server (SMTP)", MailServerEdit},
      {"SMTP User ID (not required by most servers)", UserIDEdit},
      {"From email address:", MailFromEdit},
      {"Reply to address", MailReplyToEdit}};
  for (const auto& [label, edit] : mailRows) {
    mailLayout->addWidget(new QLabel(QString::fromLatin1(label), mail));
    mailLayout->addWidget(edit);
  }

  auto* photo = new QGroupBox(QStringLiteral("Photo options"), this);
  auto* photoLayout = new QVBoxLayout(photo);
  photoLayout->addWidget(new QLabel(QStringLiteral("Photo directory:"), photo));
  photoLayout->addWidget(PhotoEdit);

  auto* other = new QGroupBox(QStringLiteral("Other options"), this);
  auto* otherLayout = new QVBoxLayout(other);
  otherLayout->addWidget(new QLabel(QStringLiteral("Exit password:"), other));
  auto* passwordRow = new QHBoxLayout;
  passwordRow->addWidget(ExitPasswordEdit);
  passwordRow->addWidget(UnlockButton);
  otherLayout->addLayout(passwordRow);
  otherLayout->addWidget(AutoStartBox);
  otherLayout->addWidget(SMSBox);

  auto* columns = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(mail);
  left->addWidget(photo);
  left->addWidget(other);
  left->addStretch();
  columns->addLayout(left);
  columns->addWidget(printer);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns);
  layout->addLayout(buttons);

  connect(OkButton, &QPushButton::clicked, this, &TOptForm::OkButtonClick);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::close);
  connect(EnablePrinterBox, &QCheckBox::clicked, this, &TOptForm::EnablePrinterBoxClick);
  connect(SMSBox, &QCheckBox::clicked, this, &TOptForm::SMSBoxClick);
  connect(AutoStartBox, &QCheckBox::clicked, this, &TOptForm::AutoStartBoxClick);
  connect(UnlockButton, &QPushButton::clicked, this, &TOptForm::UnlockButtonClick);
  // clear() and setText() emit textChanged as well, which is why FormShow resets the flag after it
  // clears the edit.
  connect(ExitPasswordEdit, &QLineEdit::textChanged, this, [this] { passwordTyped_ = true; });
  // The switches follow changes made elsewhere (the jobs switch SMS).
  switchTimer_ = new QTimer(this);
  // The timer stops itself in RefreshSwitches on the first tick after the dialog is hidden, and
  // ShowOptions starts it again.
  switchTimer_->setInterval(1000);
  connect(switchTimer_, &QTimer::timeout, this, &TOptForm::RefreshSwitches);
}

void TOptForm::ShowOptions() {
  // Without both settings, nothing is filled, shown or started.
  if (!services_.General() || !services_.Email()) return;
  FormShow();
  // Centred on the screen, as a window of its own.
  show();
  raise();
  activateWindow();
  // The timer is started after show(), so its first tick finds the dialog visible and keeps
  // running.
  switchTimer_->start();
}

void TOptForm::FormShow() {
  const TEmailSettings& e = *services_.Email();
  const TGeneralSettings& g = *services_.General();
  MailServerEdit->setText(Q(e.SmtpServer));
  UserIDEdit->setText(Q(e.SmtpUserId));
  MailFromEdit->setText(Q(e.FromAddress));
  MailReplyToEdit->setText(Q(e.ReplyTo));
  PhotoEdit->setText(Q(g.PhotoDirectory));
  // The stored name is set as edit text after the list is filled, so it shows even when it is not
  // among the listed printers.
  HardCopyCombo->clear();
  if (services_.Printers)
    for (const std::string& name : services_.Printers())
      HardCopyCombo->addItem(QString::fromStdString(name));
  HardCopyCombo->setEditText(Q(g.HardCopyPrinter));
  PrintAllLinesBox->setChecked(g.PrintAllLines);
  const TColourGroupSet disabled = ParseColourGroups(g.HardCopyDisableGroups);
  for (int i = 0; i < kListedGroups; ++i)
    PrintGroupBox->item(i)->setCheckState(
        disabled.test(static_cast<std::size_t>(i)) ? Qt::Checked : Qt::Unchecked);
  // This box mirrors whether the entry exists on disk; it is not stored in the settings.
  AutoStartBox->setChecked(TAutoStart(services_.AutostartDir, services_.ProgramPath).Exists());
  ExitPasswordEdit->clear();
  // The flag is set false after the clear, because clearing emitted textChanged and set it true.
  passwordTyped_ = false;
  // With no password set, the edit is open from the start; otherwise Unlock must open it.
  passwordUnlocked_ = g.ExitPassword.empty();
  ExitPasswordEdit->setEnabled(passwordUnlocked_);
  RefreshSwitches();
}

void TOptForm::RefreshSwitches() {
  EnablePrinterBox->setChecked(services_.General()->HardCopyEnabled);
  // Without an SmsEnabled callback, the box keeps whatever state it last had.
  if (services_.SmsEnabled) SMSBox->setChecked(services_.SmsEnabled());
  if (!isVisible()) switchTimer_->stop();
}

std::string TOptForm::DisabledGroupsText() const {
  std::string text;
  // Joins group numbers with commas. For example, with boxes 2 and 5 ticked and a stored set that
  // held 3 and 20, the result is "2,5,20": group 3 is dropped because its box is unticked, and
  // group 20 is kept.
  auto add = [&text](std::size_t group) {
    if (!text.empty()) text += ',';
    text += std::to_string(group);
  };
  for (int i = 0; i < kListedGroups; ++i)
    if (PrintGroupBox->item(i)->checkState() == Qt::Checked) add(static_cast<std::size_t>(i));
  // The list shows groups 0 to 16 only; those above keep their exclusion.
  const TColourGroupSet before = ParseColourGroups(services_.General()->HardCopyDisableGroups);
  // before.size() is the bitset's full width, so every group from 17 up to that width is carried
  // over as it was.
  for (std::size_t i = kListedGroups; i < before.size(); ++i)
    if (before.test(i)) add(i);
  return text;
}

void TOptForm::OkButtonClick() {
  // The password first: a new one that cannot be kept stops the OK before
  // anything is stored.
  TGeneralSettings& g = *services_.General();
  // By default, the stored hash is written back unchanged.
  std::string password = g.ExitPassword;
  // The edit never shows the password: left as it opened, it keeps it.
  if (passwordUnlocked_ && (passwordTyped_ || g.ExitPassword.empty())) {
    const QString typed = ExitPasswordEdit->text();
    if (!FitsCp1252(typed.toStdString())) {
      Message(NotStorableText("The exit password"));
      return;
    }
    // An empty hash from non-empty text means hashing failed, and this is caught just below.
    password = typed.isEmpty() ? std::string() : HashExitPassword(S(typed));
    if (!typed.isEmpty() && password.empty()) {
      Message("The exit password could not be stored: the system gave no random salt.");
      return;
    }
  }
  // Settings hold Windows-1252: a character it lacks would be saved as "?".
  const std::pair<QString, const char*> texts[] = {
      {MailServerEdit->text(), "The email server"},
      {UserIDEdit->text(), "The SMTP user ID"},
      {MailFromEdit->text(), "The from address"},
      {MailReplyToEdit->text(), "The reply address"},
      {PhotoEdit->text(), "The photo directory"},
      {HardCopyCombo->currentText(), "The printer name"}};
  // All texts are checked before any field is assigned, so a rejected OK leaves the settings
  // exactly as they were.
  for (const auto& [text, what] : texts)
    if (!FitsCp1252(text.toStdString())) {
      Message(NotStorableText(what));
      return;
    }
  TEmailSettings& e = *services_.Email();
  e.SmtpServer = S(MailServerEdit->text());
  e.SmtpUserId = S(UserIDEdit->text());
  e.FromAddress = S(MailFromEdit->text());
  e.ReplyTo = S(MailReplyToEdit->text());
  g.PhotoDirectory = S(PhotoEdit->text());
  g.HardCopyPrinter = S(HardCopyCombo->currentText());
  g.HardCopyEnabled = EnablePrinterBox->isChecked();
  g.PrintAllLines = PrintAllLinesBox->isChecked();
  // DisabledGroupsText reads the old HardCopyDisableGroups for groups above 16, and that read
  // happens before this assignment replaces it.
  g.HardCopyDisableGroups = DisabledGroupsText();
  g.ExitPassword = password;
  // Listeners get the new group set first, then the config is saved, then the printer is reopened
  // under its possibly new name.
  if (services_.DisabledGroupsChanged)
    services_.DisabledGroupsChanged(ParseColourGroups(g.HardCopyDisableGroups));
  if (services_.SaveConfig) services_.SaveConfig();
  if (services_.ReopenPrinter) services_.ReopenPrinter();
  if (services_.StatusChanged) services_.StatusChanged();
  // Closing hides the dialog, and the switch timer stops on its next tick.
  close();
}

void TOptForm::EnablePrinterBoxClick() {
  // This takes effect immediately; Cancel does not undo it.
  services_.General()->HardCopyEnabled = EnablePrinterBox->isChecked();
  if (services_.StatusChanged) services_.StatusChanged();
}

void TOptForm::SMSBoxClick() {
  if (services_.SetSmsEnabled) services_.SetSmsEnabled(SMSBox->isChecked());
  if (services_.StatusChanged) services_.StatusChanged();
}

void TOptForm::AutoStartBoxClick() {
  const TAutoStart autoStart(services_.AutostartDir, services_.ProgramPath);
  std::string errorText;
  // After either outcome, the box is reset from Exists(), so it shows what is really on disk.
  if (!autoStart.Set(AutoStartBox->isChecked(), errorText)) Message(errorText);
  AutoStartBox->setChecked(autoStart.Exists());
}

void TOptForm::UnlockButtonClick() {
  // Without a CheckExitPassword callback, a set password keeps the edit locked.
  passwordUnlocked_ = services_.General()->ExitPassword.empty() ||
                      (services_.CheckExitPassword && services_.CheckExitPassword());
  ExitPasswordEdit->setEnabled(passwordUnlocked_);
  if (passwordUnlocked_) ExitPasswordEdit->setFocus();
}

void TOptForm::Message(const std::string& text) {
  // Without a message service, the warning is dropped and OK still returns early.
  if (services_.Messages) services_.Messages->Show(TMsgKind::Warning, kCaption, text, MsgOk);
}

}  // namespace quorin
