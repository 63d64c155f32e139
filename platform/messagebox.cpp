/*
 * Implements the message services without a window. Each Show first echoes caption and text to
 * standard error through WriteMessageToStderr, then returns a button. The unattended service
 * answers from values it reads once from the environment, and falls back through PickAnswer when
 * its preferred button is not offered. The recording service keeps every call and takes scripted
 * answers from the front of its queues, so tests fill Answers and Passwords before the code under
 * test runs.
 */
#include "platform/messagebox.h"

#include <cstdio>
#include <cstdlib>

#include "common/text.h"

namespace quorin {

void WriteMessageToStderr(const std::string& caption, const std::string& text) {
  // Both parts are converted from Windows-1252 and joined first, so that a single fwrite puts out
  // the whole line.
  const std::string line = Cp1252ToUtf8(caption) + ": " + Cp1252ToUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

TMsgButton PickAnswer(TMsgButtons offered, TMsgButton preferred) {
  // Since preferred is a single flag, one mask test decides. For example, offered MsgYes|MsgNo
  // with preferred MsgOk falls through to the loop and yields MsgYes, while offered 0 ends at
  // MsgOk.
  if (offered & preferred) return preferred;
  for (const TMsgButton b : {MsgOk, MsgYes, MsgNo, MsgCancel})
    if (offered & b) return b;
  return MsgOk;
}

TUnattendedMessageBoxService::TUnattendedMessageBoxService(TMsgButton answer, bool hasPassword,
                                                           std::string password)
    : answer_(answer), hasPassword_(hasPassword), password_(std::move(password)) {}

TUnattendedMessageBoxService* TUnattendedMessageBoxService::FromEnvironment() {
  const char* answer = std::getenv("QUORIN_MESSAGE_ANSWER");
  if (!answer) return nullptr;
  // Case is ignored, and any other value, an empty one included, stays MsgOk.
  const std::string a = LowerCase(answer);
  TMsgButton b = MsgOk;
  if (a == "cancel")
    b = MsgCancel;
  else if (a == "yes")
    b = MsgYes;
  else if (a == "no")
    b = MsgNo;
  // Typed as the window's prompt types it: the environment's UTF-8 becomes
  // Windows-1252.
  const char* password = std::getenv("QUORIN_PASSWORD_ANSWER");
  // An empty but set QUORIN_PASSWORD_ANSWER still answers the prompt. The service is made with
  // new, so the caller must delete it.
  return new TUnattendedMessageBoxService(b, password != nullptr,
                                          password ? Utf8ToCp1252(password) : std::string());
}

TMsgButton TUnattendedMessageBoxService::Show(TMsgKind, const std::string& caption,
                                              const std::string& text, TMsgButtons buttons) {
  WriteMessageToStderr(caption, text);
  return PickAnswer(buttons, answer_);
}

bool TUnattendedMessageBoxService::AskPassword(const std::string& caption, const std::string&,
                                               std::string& text) {
  // Only the caption and the outcome are echoed; neither the label nor the password reaches
  // standard error.
  WriteMessageToStderr(caption, hasPassword_ ? "(answered)" : "(cancelled)");
  if (!hasPassword_) return false;
  text = password_;
  return true;
}

TMsgButton TRecordingMessageBoxService::Show(TMsgKind kind, const std::string& caption,
                                             const std::string& text, TMsgButtons buttons) {
  WriteMessageToStderr(caption, text);
  Messages.push_back({kind, caption, text, buttons});
  // A scripted answer is returned as given, even when it is not among the offered buttons.
  if (Answers.empty()) return PickAnswer(buttons, MsgOk);
  const TMsgButton b = Answers.front();
  Answers.pop_front();
  return b;
}

bool TRecordingMessageBoxService::AskPassword(const std::string& caption, const std::string&,
                                              std::string& text) {
  // The caption is kept even when no password is queued, so a test can see that a prompt was
  // cancelled.
  PasswordCaptions.push_back(caption);
  if (Passwords.empty()) return false;
  text = Passwords.front();
  Passwords.pop_front();
  return true;
}

}  // namespace quorin
