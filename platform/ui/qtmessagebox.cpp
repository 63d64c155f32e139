/*
 * Shows message boxes and a password prompt with Qt widgets. Text arrives in Windows-1252 and is
 * converted to UTF-8 for Qt, and typed text is converted back. Each message is also written to
 * stderr, and Qt's button choice is mapped back to the TMsgButton flags.
 */
#include "platform/ui/qtmessagebox.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "common/text.h"

namespace quorin {
namespace {

QString ToQ(const std::string& text) {
  return QString::fromStdString(Cp1252ToUtf8(text));
}

}  // namespace

TMsgButton TQtMessageBoxService::Show(TMsgKind kind, const std::string& caption,
                                      const std::string& text, TMsgButtons buttons) {
  // The message reaches stderr before the box appears, so it is recorded even if nobody answers.
  WriteMessageToStderr(caption, text);
  QMessageBox::Icon icon = QMessageBox::Information;
  if (kind == TMsgKind::Warning) icon = QMessageBox::Warning;
  if (kind == TMsgKind::Error) icon = QMessageBox::Critical;
  if (kind == TMsgKind::Confirmation) icon = QMessageBox::Question;
  QMessageBox::StandardButtons std;
  if (buttons & MsgOk) std |= QMessageBox::Ok;
  if (buttons & MsgCancel) std |= QMessageBox::Cancel;
  if (buttons & MsgYes) std |= QMessageBox::Yes;
  if (buttons & MsgNo) std |= QMessageBox::No;
  // With no recognised flag, the box gets Ok alone, so it always has a button to close it with.
  if (!std) std = QMessageBox::Ok;
  QMessageBox box(icon, ToQ(caption), ToQ(text), std, parent_);
  // exec() blocks in a nested event loop until the box is closed.
  switch (box.exec()) {
    case QMessageBox::Cancel:
      return MsgCancel;
    case QMessageBox::Yes:
      return MsgYes;
    case QMessageBox::No:
      return MsgNo;
    case QMessageBox::Ok:
      return MsgOk;
    default:
      // Closed through its frame: the box's escape answer.
      return PickAnswer(buttons, (buttons & MsgCancel) ? MsgCancel : MsgNo);
  }
}

// Returns false when the prompt is cancelled, leaving text untouched; only an accepted prompt
// writes text.
bool TQtMessageBoxService::AskPassword(const std::string& caption, const std::string& label,
                                       std::string& text) {
  bool ok = false;
  const QString typed =
      QInputDialog::getText(parent_, ToQ(caption), ToQ(label), QLineEdit::Password, QString(), &ok);
  if (!ok) return false;
  text = Utf8ToCp1252(typed.toStdString());
  return true;
}

}  // namespace quorin
