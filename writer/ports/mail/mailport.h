// TSerIMailClient: the mailbox port. At each interval its worker logs on to
// a POP3 mailbox, fetches every message whole, hands the parts the options
// choose on as text (mailtext.h), saves attachments and body files, and
// deletes a message on the server only once it was fetched whole and every
// file of it saved (unless "L"). A message above MaxMessageBytes, or whose
// header block exceeds kMaxMailHeaderBytes, stays on the server with a
// status. So does one that cannot be fetched or saved: the check goes on
// with the messages after it (on a new session when the failure took the
// connection along) and tries it again at the next check; only a failed
// log-on or listing ends a check. The password appears in no status, trace
// or log text.
//
// Deletions take effect only when a session ends with QUIT, so a session
// ends after SessionMessages messages handed on and a new one goes on, and
// a stop ends the session with QUIT too. The unique ids of messages handed
// on whose deletion the server has not shown yet are kept in the port's
// state file (portstate.h) until it has: the next check, also after a
// restart of the writer, deletes them without handing them on again. A
// kill between two saves of that file repeats at most the messages handed
// on in the session it cut.
//
// Threads: Open and Close on the pump thread (or the user-interface thread
// while the pump is stopped); the worker fetches and delivers on its own
// thread. Close ends a transfer in progress within about a second.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "writer/ports/config.h"
#include "writer/ports/serithreaded.h"

namespace quorin {

inline constexpr int64_t kMaxMailBytes = int64_t{64} << 20;
inline constexpr std::size_t kMaxMailHeaderBytes = std::size_t{1} << 20;

class TSerIMailClient : public TSerIThreaded {
 public:
  explicit TSerIMailClient(const TPortContext& context);
  ~TSerIMailClient() override;

  std::string ClassName() const override { return "TSerIMailClient"; }

  std::string MailServer;
  std::string User;
  std::string Password;
  int32_t Interval = 10;  // seconds between checks; negative is taken as 0
  int32_t Pop3Port = 110;
  std::string Options;
  std::string AttachDir;
  std::string BodyDir;
  int32_t MaxSequence = 100;
  std::string AttachName;

  int64_t MaxMessageBytes = kMaxMailBytes;
  int32_t StallTimeoutSeconds = 30;
  // Messages handed on per session while they are deleted.
  int32_t SessionMessages = 25;

 private:
  class TWorker;
  std::unique_ptr<TBaseThread> MakeWorker() override;
  std::string OpenedStatus() const override { return "Started"; }
  std::string ClosedStatus() const override { return "Stopped"; }

  // Unique ids of messages handed on whose deletion the server has not
  // shown yet (a session cut before its QUIT keeps them), as the state file
  // keeps them too: the next check deletes them without handing them on
  // again. Worker only.
  std::set<std::string> handedOn_;
  // Messages kept on the server for a file that could not be saved whose
  // "ERROR:" notes were handed on: not again at every check. Worker only.
  std::set<std::string> failureNoted_;
};

TPortType MailPortType();

}  // namespace quorin
