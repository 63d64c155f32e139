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
// A message counts as handed on only once the program has stored its lines
// (TLinesStoredReceipt): its text goes on in pieces that are stored all or
// none, and only then is its unique id kept and the message deleted. The
// port goes on fetching while the answers come and deletes each message as
// its answer comes. A message whose lines were dropped (an exit the user
// confirmed) stays on the server and comes again at the next check or start.
//
// Deletions take effect only when a session ends with QUIT: at the end of
// the check, or once a session deleted SessionMessages messages or ran
// SessionTime, when a new one goes on. A stop ends the session with QUIT
// too, after deleting the messages whose lines are stored by then (the
// command in progress gets a short while to end, since one cut half-way
// takes the connection and its deletions with it). The unique ids of
// messages whose lines are stored but whose deletion the server has not
// shown yet are kept in the port's state file (portstate.h) from the moment
// they are stored until the server has deleted them: the next check, also
// after a restart of the writer, deletes them without handing them on
// again. A kill repeats at most the messages handed on whose answer had not
// come (kMailInFlight), and loses none.
//
// Threads: Open and Close on the pump thread (or the user-interface thread
// while the pump is stopped); the worker fetches and delivers on its own
// thread, and the program answers about the stored lines on its own. Close
// ends a transfer in progress within about a second; a stop waits a short
// while for the answers about the messages handed on (the program stores
// the lines of closing ports meanwhile), a later answer still counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "writer/ports/config.h"
#include "writer/ports/linesstored.h"
#include "writer/ports/serithreaded.h"

namespace quorin {

inline constexpr int64_t kMaxMailBytes = int64_t{64} << 20;
inline constexpr std::size_t kMaxMailHeaderBytes = std::size_t{1} << 20;
// Messages handed on before the port waits for the answer about the oldest
// of them: what a kill may repeat at most.
inline constexpr std::size_t kMailInFlight = 16;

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
  // A session ends after deleting this many messages (which keeps the
  // state file small) or after this long, so its deletions take effect.
  int32_t SessionMessages = 1000;
  std::chrono::milliseconds SessionTime{10000};

 private:
  class TWorker;
  class THandedOn;
  std::unique_ptr<TBaseThread> MakeWorker() override;
  std::string OpenedStatus() const override { return "Started"; }
  std::string ClosedStatus() const override { return "Stopped"; }

  // Unique ids of messages whose lines are stored but whose deletion the
  // server has not shown yet, as the state file keeps them; taken up at the
  // first check. Shared with the thread that answers about stored lines.
  std::shared_ptr<THandedOn> handedOn_;
  // The question about the lines of a message that a stop gave up waiting
  // for: the next opening waits for its answer before it reads the mailbox.
  std::shared_ptr<TLinesStoredReceipt> lastReceipt_;
  // Messages kept on the server for a file that could not be saved whose
  // "ERROR:" notes were handed on: not again at every check. Worker only.
  std::set<std::string> failureNoted_;
};

TPortType MailPortType();

}  // namespace quorin
