// The relay's side of one SMTP delivery, over bytes: HELO, MAIL FROM,
// RCPT TO, DATA, the message, ".", QUIT. The caller hands in what the
// server sent and sends what comes back; no socket in here.
//
// A reply is taken at its last line (a line whose code is followed by a
// "-" continues it) and may arrive in any number of pieces; CR or LF ends a
// line. The message counts as delivered at the 250 reply to the final ".";
// QUIT then goes out, but its answer is not awaited.
//
// Thread: the thread that owns the object.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

enum class TMailState : uint8_t {
  msNone,
  msHelo,
  msMail,
  msRcpt,
  msData,
  msMailEnd,
  msQuit,
  msError
};
const char* MailStateName(TMailState state);

class TSmtpDialogue {
 public:
  enum class TOutcome { Running, Sent, Failed };

  // Longest reply line taken; a longer one fails the delivery.
  static constexpr size_t kMaxReplyLine = 4096;

  // Debug log lines ("Receiving: ...", "Sending: ...", state changes).
  std::function<void(const std::string&)> DebugLog;

  // A new delivery, waiting for the greeting.
  void Start(std::string mailFrom, std::string rcptTo, std::vector<std::string> messageLines);
  // Takes bytes from the server; appends to out what must be sent. Once the
  // outcome is not Running, further bytes are ignored.
  TOutcome Feed(std::string_view bytes, std::string& out);
  // The delivery's connection has ended (after QUIT, a time-out or a drop):
  // back to msNone, unless a failed reply already went there.
  void End();

  TOutcome Outcome() const { return outcome_; }
  TMailState State() const { return state_; }
  // Why the delivery failed: the server's reply and the step it answered.
  const std::string& FailureText() const { return failure_; }

 private:
  void HandleReply(const std::string& line, std::string& out);
  void SendLine(const std::string& text, std::string& out);
  void SetMailState(TMailState state);
  void Fail(std::string text);
  void Log(const std::string& text) {
    if (DebugLog) DebugLog(text);
  }

  std::string mailFrom_, rcptTo_;
  std::vector<std::string> messageLines_;
  TMailState state_ = TMailState::msNone;
  TOutcome outcome_ = TOutcome::Running;
  std::string rxLine_;
  std::string failure_;
  bool ended_ = false;
};

}  // namespace quorin
