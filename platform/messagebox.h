// The one way the programs put a message in front of the user. Every
// implementation also writes the message to standard error, so a program run
// by a script or without a display still says what went wrong. Tests answer
// the questions instead of a person. User-interface thread only.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace quorin {

enum class TMsgKind { Information, Warning, Error, Confirmation };

enum TMsgButton : unsigned { MsgOk = 1, MsgCancel = 2, MsgYes = 4, MsgNo = 8 };
using TMsgButtons = unsigned;

class TMessageBoxService {
 public:
  virtual ~TMessageBoxService() = default;
  // Texts are Windows-1252. Returns the button chosen (one of buttons).
  virtual TMsgButton Show(TMsgKind kind, const std::string& caption, const std::string& text,
                          TMsgButtons buttons) = 0;
  // A masked one-line input; false when cancelled.
  virtual bool AskPassword(const std::string& caption, const std::string& label,
                           std::string& text) = 0;
};

// "<caption>: <text>" as one UTF-8 line on standard error.
void WriteMessageToStderr(const std::string& caption, const std::string& text);

// The button taken when nobody answers: the preferred one when offered, else
// the first offered of OK, Yes, No, Cancel.
TMsgButton PickAnswer(TMsgButtons offered, TMsgButton preferred);

// Answers every message without showing a window: for runs without a user
// (QUORIN_MESSAGE_ANSWER set to ok, cancel, yes or no; QUORIN_PASSWORD_ANSWER
// is typed into password prompts, which are cancelled when it is unset).
class TUnattendedMessageBoxService : public TMessageBoxService {
 public:
  TUnattendedMessageBoxService(TMsgButton answer, bool hasPassword, std::string password);
  // Null when QUORIN_MESSAGE_ANSWER is not set.
  static TUnattendedMessageBoxService* FromEnvironment();

  TMsgButton Show(TMsgKind kind, const std::string& caption, const std::string& text,
                  TMsgButtons buttons) override;
  bool AskPassword(const std::string& caption, const std::string& label,
                   std::string& text) override;

 private:
  TMsgButton answer_;
  bool hasPassword_;
  std::string password_;
};

// For tests inside one process: keeps every message and answers from a script.
class TRecordingMessageBoxService : public TMessageBoxService {
 public:
  struct Message {
    TMsgKind Kind;
    std::string Caption;
    std::string Text;
    TMsgButtons Buttons;
  };

  std::vector<Message> Messages;
  // Answers taken in turn; when empty, PickAnswer(offered, MsgOk).
  std::deque<TMsgButton> Answers;
  // Password answers taken in turn; when empty the prompt is cancelled.
  std::deque<std::string> Passwords;
  std::vector<std::string> PasswordCaptions;

  TMsgButton Show(TMsgKind kind, const std::string& caption, const std::string& text,
                  TMsgButtons buttons) override;
  bool AskPassword(const std::string& caption, const std::string& label,
                   std::string& text) override;
};

}  // namespace quorin
