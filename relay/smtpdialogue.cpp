/*
 * Runs one SMTP delivery as a state machine fed with server bytes. Feed gathers reply lines, and
 * HandleReply checks each final reply's code against the step the state names and appends the next
 * command to out. Start must come before Feed. An unexpected code or an overlong line goes through
 * Fail, which sets the outcome to Failed; Feed then takes no more bytes. The outcome turns Sent at
 * the 250 after the final dot, with QUIT already queued.
 */
#include "relay/smtpdialogue.h"

namespace quorin {

const char* MailStateName(TMailState state) {
  switch (state) {
    case TMailState::msNone:
      return "msNone";
    case TMailState::msHelo:
      return "msHelo";
    case TMailState::msMail:
      return "msMail";
    case TMailState::msRcpt:
      return "msRcpt";
    case TMailState::msData:
      return "msData";
    case TMailState::msMailEnd:
      return "msMailEnd";
    case TMailState::msQuit:
      return "msQuit";
    case TMailState::msError:
      return "msError";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

void TSmtpDialogue::Start(std::string mailFrom, std::string rcptTo,
                          std::vector<std::string> messageLines) {
  mailFrom_ = std::move(mailFrom);
  rcptTo_ = std::move(rcptTo);
  messageLines_ = std::move(messageLines);
  state_ = TMailState::msNone;
  outcome_ = TOutcome::Running;
  rxLine_.clear();
  failure_.clear();
  ended_ = false;
}

void TSmtpDialogue::End() {
  // End after Fail adds nothing: Fail already set ended_ and moved to msNone, so the state change
  // is not logged twice.
  if (ended_) return;
  ended_ = true;
  SetMailState(TMailState::msNone);
}

TSmtpDialogue::TOutcome TSmtpDialogue::Feed(std::string_view bytes, std::string& out) {
  for (const char c : bytes) {
    // After Sent or Failed the rest of the piece is dropped, even bytes that arrived in the same
    // call.
    if (outcome_ != TOutcome::Running) break;
    if (c == '\r' || c == '\n') {
      if (rxLine_.empty()) continue;  // the LF of CR LF, or a blank line
      std::string line;
      line.swap(rxLine_);
      Log("---------------------");
      Log("Receiving: " + line);
      // A code followed by "-" is a line of a reply that goes on.
      if (line.size() >= 4 && line[3] == '-') continue;
      HandleReply(line, out);
    } else if (rxLine_.size() >= kMaxReplyLine) {
      Fail("a reply line longer than " + std::to_string(kMaxReplyLine) + " bytes");
    } else {
      rxLine_.push_back(c);
    }
  }
  return outcome_;
}

void TSmtpDialogue::HandleReply(const std::string& line, std::string& out) {
  // code stays -1 when the line does not start with three digits, so expect fails in every state
  // that checks a code.
  int code = -1;
  if (line.size() >= 3 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9' &&
      line[2] >= '0' && line[2] <= '9')
    code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  auto expect = [&](int wanted) {
    if (code == wanted) return true;
    Fail("the server replied '" + line + "' in state " + MailStateName(state_));
    return false;
  };
  switch (state_) {
    case TMailState::msNone:
      if (!expect(220)) return;
      SendLine("HELO quorin", out);
      SetMailState(TMailState::msHelo);
      break;
    case TMailState::msHelo:
      if (!expect(250)) return;
      SendLine("MAIL FROM:<" + mailFrom_ + ">", out);
      SetMailState(TMailState::msMail);
      break;
    case TMailState::msMail:
      if (!expect(250)) return;
      SendLine("RCPT TO:<" + rcptTo_ + ">", out);
      SetMailState(TMailState::msRcpt);
      break;
    case TMailState::msRcpt:
      if (!expect(250)) return;
      SendLine("DATA", out);
      SetMailState(TMailState::msData);
      break;
    case TMailState::msData:
      if (!expect(354)) return;
      for (const std::string& l : messageLines_)
        SendLine(!l.empty() && l[0] == '.' ? "." + l : l, out);
      SendLine(".", out);
      SetMailState(TMailState::msMailEnd);
      break;
    case TMailState::msMailEnd:
      if (!expect(250)) return;
      // The server has taken the message: it counts as sent whatever
      // becomes of the QUIT.
      SetMailState(TMailState::msQuit);
      SendLine("QUIT", out);
      outcome_ = TOutcome::Sent;
      break;
    // Replies in these states are ignored and nothing is sent.
    case TMailState::msQuit:
    case TMailState::msError:
      break;
  }
}

void TSmtpDialogue::SendLine(const std::string& text, std::string& out) {
  Log("Sending: " + text);
  out += text;
  out += "\r\n";
}

void TSmtpDialogue::SetMailState(TMailState state) {
  state_ = state;
  Log(std::string("MailState changed to ") + MailStateName(state));
}

// Setting ended_ here makes a later End do nothing, so msNone is logged once.
void TSmtpDialogue::Fail(std::string text) {
  failure_ = std::move(text);
  outcome_ = TOutcome::Failed;
  ended_ = true;
  SetMailState(TMailState::msNone);
}

}  // namespace quorin
