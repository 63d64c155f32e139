#include "writer/ports/mail/mailport.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/convert.h"
#include "common/text.h"
#include "common/thread_annotations.h"
#include "writer/ports/mail/mailtext.h"
#include "writer/ports/mail/pop3client.h"
#include "writer/ports/portstate.h"

namespace quorin {
namespace {

// A message that failed is tried again at the next check.
constexpr const char* kStays = "; it stays on the server";

// The keys of the port's state file.
constexpr const char* kStateMailbox = "Mailbox";
constexpr const char* kStateHandedOn = "HandedOn";

// How long a stop waits for the answer about the lines of the message
// just handed on: the program stores the lines of closing ports meanwhile,
// so it comes within milliseconds unless nobody stores them now.
constexpr std::chrono::milliseconds kStoredGrace{300};

// "#<n>" stands for a message the server gave no unique id.
bool IsNumberKey(const std::string& key) {
  return !key.empty() && key[0] == '#';
}

}  // namespace

// The ids of messages whose lines are stored but whose deletion the server
// has not shown yet, in memory and in the port's state file. Written by the
// worker and by the thread that answers about stored lines (also after the
// worker has gone); read by the worker.
class TSerIMailClient::THandedOn {
 public:
  // mailbox: the mailbox the ids belong to.
  THandedOn(const std::string& dataDir, const std::string& portName, std::string mailbox)
      : state_(dataDir, portName, "MAIL"), mailbox_(std::move(mailbox)) {}

  // Takes up the ids the file keeps for this mailbox; false with
  // errorText for a file that cannot be read as such (none are kept then;
  // it is set aside and said in errorLogFile as well).
  bool Load(const std::string& errorLogFile, std::string& errorText) {
    TPortStateValues values;
    // Every id ends with a line end, and an empty list is no file at all.
    const auto whole = [](const TPortStateValues& v) {
      const auto ids = v.find(kStateHandedOn);
      return v.contains(kStateMailbox) && ids != v.end() && !ids->second.empty() &&
             ids->second.back() == '\n';
    };
    state_.Take(values, whole, errorLogFile, "TSerIMailClient.Check", errorText);
    if (!errorText.empty()) return false;
    // Ids of another mailbox say nothing about this one.
    if (values[kStateMailbox] != mailbox_) return true;
    const std::string& ids = values[kStateHandedOn];
    TMutexLock lock(mutex_);
    for (std::size_t pos = 0; pos < ids.size();) {
      std::size_t end = ids.find('\n', pos);
      if (end == std::string::npos) end = ids.size();
      if (end > pos) ids_.insert(ids.substr(pos, end - pos));
      pos = end + 1;
    }
    return true;
  }
  bool Contains(const std::string& id) const {
    TMutexLock lock(mutex_);
    return ids_.count(id) > 0;
  }
  // Kept for this run also when the file cannot be written; "" stands
  // for a message without an id, which is not kept.
  void Add(const std::vector<std::string>& ids) {
    TMutexLock lock(mutex_);
    bool added = false;
    for (const std::string& id : ids) added = (!id.empty() && ids_.insert(id).second) || added;
    if (added) Save();
  }
  void EraseIf(const std::function<bool(const std::string&)>& gone) {
    TMutexLock lock(mutex_);
    if (std::erase_if(ids_, gone) > 0) Save();
  }
  // The last failure to write the file; empty when none came since.
  std::string TakeError() {
    TMutexLock lock(mutex_);
    return std::exchange(error_, {});
  }

 private:
  void Save() REQUIRES(mutex_) {
    std::string error;
    bool saved;
    if (ids_.empty()) {
      saved = state_.Clear(error);
    } else {
      std::string ids;
      for (const std::string& id : ids_) ids += id + "\n";
      saved = state_.Save({{kStateMailbox, mailbox_}, {kStateHandedOn, ids}}, error);
    }
    if (!saved) error_ = error;
  }

  mutable TMutex mutex_;
  const TPortState state_;  // written under mutex_
  const std::string mailbox_;
  std::set<std::string> ids_ GUARDED_BY(mutex_);
  std::string error_ GUARDED_BY(mutex_);
};

class TSerIMailClient::TWorker : public TBaseThread {
 public:
  explicit TWorker(TSerIMailClient& port)
      : TBaseThread("Mail"),
        port_(port),
        processor_(Settings(port), [&port] { return port.WallNow(); }) {}
  ~TWorker() override {
    TerminateAndWake();
    WaitFor();
  }

 protected:
  void DoWork() override {
    if (!started_) {
      started_ = true;
      Trace("TSerIMailClientThread.Execute started.");
    }
    if (!TakeUpHandedOn()) return;
    bool failed = false;
    try {
      failed = !Check();
    } catch (const std::exception& e) {
      Trace(std::string(typeid(e).name()) + ": " + e.what());
      failed = true;
    }
    if (Terminated()) return;
    Trace("Waiting for next poll...");
    // A failed check waits at least a second, so a bad server is not hammered.
    const int32_t seconds = std::max(port_.Interval, failed ? 1 : 0);
    if (seconds > 0) WakeEvent.Wait(std::chrono::seconds(seconds));
    Trace("Waiting finished...");
  }
  void DoFinish() override { Trace("TSerIMailClientThread.Execute terminated."); }

 private:
  static TMailSettings Settings(const TSerIMailClient& port) {
    TMailSettings s;
    s.Options = ParseMailOptions(port.Options);
    s.AttachDir = port.AttachDir;
    s.BodyDir = port.BodyDir;
    s.MaxSequence = port.MaxSequence;
    s.AttachName = port.AttachName;
    s.ProgramDir = port.Context().DataDir;
    return s;
  }

  void Trace(const std::string& text) { port_.Trace(text, true); }

  // Hands a message's text on in pieces whose lines are stored all or
  // none; its last line ends with it.
  void HandOn(std::string text) {
    if (!text.empty()) {
      const auto last = static_cast<unsigned char>(text.back());
      // An unended last line is ended here, so it goes with its piece
      // rather than on its own.
      if (last != port_.CRChar && last != port_.LFChar) text += static_cast<char>(port_.CRChar);
      const std::size_t storedWhole = port_.Context().LinesStoredWhole;
      unsigned char prev = 0;
      for (std::size_t from = 0; from < text.size();) {
        const std::size_t to = StoredWholePieceEnd(text.data(), from, text.size(), storedWhole,
                                                   port_.CRChar, port_.LFChar, prev);
        port_.DataReceived(&port_, 0, true, text.data() + from, static_cast<int32_t>(to - from));
        prev = static_cast<unsigned char>(text[to - 1]);
        from = to;
      }
    }
    port_.FlushLine(0, true);
  }

  // The ids kept, read at the port's first check; false when the port
  // closes before the answer about what an earlier opening handed on.
  bool TakeUpHandedOn() {
    if (!port_.handedOn_) {
      port_.handedOn_ =
          std::make_shared<THandedOn>(port_.Context().DataDir, port_.SerIName(), MailboxId());
      std::string error;
      if (!port_.handedOn_->Load(port_.Context().ErrorLogFile, error)) {
        Trace(error);
        stateNote_ = error;
      }
    }
    // A message an earlier opening handed on is counted (or not) before
    // the mailbox is read again.
    return TLinesStoredReceipt::Settle(port_.lastReceipt_, [this] { return Terminated(); });
  }

  // What one check did with its messages, by unique id ("#<n>" without
  // one), across its sessions.
  struct TCheck {
    std::set<std::string> Failed;    // stay on the server until the next check
    std::set<std::string> HandedOn;  // stored or dropped: not again by a later session
  };
  enum class TRead {
    Done,        // every message gone through
    LostServer,  // no log-on or listing: the check ends
    Again,       // a message failed and the connection went with it
    More,        // the session handed on its share: a new one goes on
  };

  // Waits for the answer; on a stop only a short while more, since the
  // program stores the lines of closing ports meanwhile.
  TLinesStoredReceipt::TAnswer Await(TLinesStoredReceipt& receipt) {
    auto answer = receipt.Wait([this] { return Terminated(); });
    if (answer != TLinesStoredReceipt::TAnswer::Pending) return answer;
    if (!stoppedAt_) stoppedAt_ = std::chrono::steady_clock::now();
    const auto until = *stoppedAt_ + kStoredGrace;
    return receipt.Wait([until] { return std::chrono::steady_clock::now() >= until; });
  }

  // Messages handed on whose lines may not be stored yet: those the one
  // question asked is about, and those handed on since, asked about once
  // its answer came. So the program answers for the messages it stored
  // together at once, and their ids are kept in one write of the state file.
  struct TInFlight {
    struct TMessage {
      int32_t Number = 0;
      std::string Key;
      std::string Uid;
    };
    std::vector<TMessage> Asked;
    std::shared_ptr<TLinesStoredReceipt> Receipt;  // about Asked; null: none asked
    std::vector<TMessage> Next;
    std::size_t Size() const { return Asked.size() + Next.size(); }
  };

  void Add(TInFlight& inFlight, TInFlight::TMessage message) {
    inFlight.Next.push_back(std::move(message));
    if (!inFlight.Receipt) AskNext(inFlight);
  }

  // Asks about the lines of the messages handed on since the last question;
  // their ids are kept once they are stored, by the thread that stored them.
  void AskNext(TInFlight& inFlight) {
    inFlight.Asked = std::move(inFlight.Next);
    inFlight.Next.clear();
    std::vector<std::string> uids;
    for (const auto& m : inFlight.Asked) uids.push_back(m.Uid);
    inFlight.Receipt = TLinesStoredReceipt::Ask(
        port_.Context(), [ids = port_.handedOn_, uids = std::move(uids)] { ids->Add(uids); });
  }

  // Waits for the answers about the messages in flight without deleting
  // them: the ids of the stored ones are kept, so a later session deletes
  // them. A stop that cuts the wait leaves the last question to the next
  // opening (the program answers in order).
  void AwaitAll(TInFlight& inFlight) {
    while (inFlight.Receipt) {
      if (Await(*inFlight.Receipt) == TLinesStoredReceipt::TAnswer::Pending) {
        if (!inFlight.Next.empty()) AskNext(inFlight);
        port_.lastReceipt_ = inFlight.Receipt;
        inFlight = {};
        return;
      }
      inFlight.Receipt.reset();
      if (!inFlight.Next.empty()) AskNext(inFlight);
    }
    inFlight = {};
  }

  // Deletes the messages in flight whose lines are stored, oldest first,
  // waiting for answers while more than keep are in flight. False (with a
  // status) when a deletion failed; the rest are awaited then (AwaitAll).
  bool Settle(TPop3Session& session, TCheck& check, TInFlight& inFlight, std::size_t keep,
              std::set<std::string>& deleted) {
    using TAnswer = TLinesStoredReceipt::TAnswer;
    while (inFlight.Receipt) {
      if (inFlight.Size() <= keep && inFlight.Receipt->Answered() == TAnswer::Pending) return true;
      const TAnswer answer = Await(*inFlight.Receipt);
      if (answer == TAnswer::Pending) {
        AwaitAll(inFlight);
        return true;
      }
      const std::vector<TInFlight::TMessage> answered = std::move(inFlight.Asked);
      inFlight.Receipt.reset();
      // Asked before the deletions, so the program answers meanwhile.
      if (!inFlight.Next.empty()) AskNext(inFlight);
      // Dropped lines: the messages stay for the next check.
      if (answer != TAnswer::Stored) continue;
      for (const TInFlight::TMessage& m : answered) {
        std::string error;
        if (!session.Delete(m.Number, error)) {
          AwaitAll(inFlight);
          // A stop leaves the deletion to the next check, which finds the id kept.
          if (Terminated()) return true;
          check.Failed.insert(m.Key);
          Fail("Error deleting mail " + std::to_string(m.Number) + ": " + error + kStays);
          return false;
        }
        deleted.insert(m.Key);
      }
    }
    return true;
  }

  // False (with a status) when the kept ids could not be written.
  bool KeptWell() {
    const std::string error = port_.handedOn_->TakeError();
    if (error.empty()) return true;
    Trace(error);
    Fail(error);
    return false;
  }

  // One mailbox check; false when it failed.
  bool Check() {
    Trace("MailLoop start");
    failure_.clear();
    if (!stateNote_.empty()) {
      Fail(stateNote_);
      stateNote_.clear();
    }
    if (port_.MailServer.empty() || port_.User.empty()) {
      port_.SetStatus("No server or username defined!");
      Trace("MailLoop end");
      return false;
    }
    bool ok = failure_.empty();
    TCheck check;
    // A fetch that fails takes the connection with it (libcurl closes it):
    // a new session goes on with the messages after that one, until a log-on
    // fails. Each round gives up one more message or hands some on, so the
    // rounds end.
    for (TRead read = TRead::Again;
         (read == TRead::Again || read == TRead::More) && !Terminated();) {
      TPop3Session session(SessionSettings());
      Trace("Created mail objects");
      Trace("Check for mail");
      port_.SetStatus("Connecting...");
      Trace("Connecting to " + port_.MailServer + ":" + std::to_string(port_.Pop3Port) + "...");
      std::set<std::string> deleted;
      read = ReadMessages(session, check, deleted);
      if (read != TRead::Done && read != TRead::More) ok = false;
      // What was stored is kept already: a kill before the answer to QUIT
      // leaves it to the next start to delete, not to hand on again.
      ok = KeptWell() && ok;
      // The deletions take effect with QUIT, also on a stop; on a
      // connection that is gone they stay undone and a later session makes
      // them.
      std::string error;
      const TPop3Quit quit = session.Quit(error);
      if (quit == TPop3Quit::Done && !deleted.empty()) {
        port_.handedOn_->EraseIf([&](const std::string& id) { return deleted.count(id) > 0; });
        // Numbers after a deleted message moved.
        std::erase_if(check.Failed, IsNumberKey);
        std::erase_if(check.HandedOn, IsNumberKey);
        ok = KeptWell() && ok;
      }
      if (quit == TPop3Quit::Failed && !Terminated()) {
        Fail("Error disconnecting: " + error);
        ok = false;
      }
      Trace("Freeing mail objects");
    }
    ok = ok && check.Failed.empty();
    // The last failure stays shown until the next check.
    port_.SetStatus(ok ? std::string("Disconnected") : failure_);
    Trace("MailLoop end");
    return ok;
  }

  // The mailbox the kept ids belong to.
  std::string MailboxId() const {
    return port_.User + "@" + port_.MailServer + ":" + std::to_string(port_.Pop3Port);
  }

  TPop3Settings SessionSettings() {
    TPop3Settings s;
    s.Host = port_.MailServer;
    s.Port = port_.Pop3Port;
    s.User = port_.User;
    s.Password = port_.Password;
    s.StallTimeoutSeconds = std::max(port_.StallTimeoutSeconds, 1);
    s.Cancelled = [this] { return Terminated(); };
    if (port_.TraceEnabled)
      s.Trail = [this](TPop3Direction d, std::string_view text) {
        static const char* names[] = {"Client", "Server", "ipwPOP"};
        Trace(std::string("From ") + names[static_cast<int>(d)] + ": " + std::string(text));
      };
    return s;
  }

  // Shows a failure of this check; it stays shown after the check.
  void Fail(const std::string& status) {
    failure_ = status;
    port_.SetStatus(status);
  }

  // deleted: the keys of the messages this session deleted.
  TRead ReadMessages(TPop3Session& session, TCheck& check, std::set<std::string>& deleted) {
    std::string error;
    std::vector<TPop3Entry> ids, sizes;
    Trace("Listing Message UID's");
    if (!session.Uidl(ids, error)) {
      Trace("Connect failed: " + error);
      Fail("Error connecting: " + error);
      Trace("Did not connect");
      return TRead::LostServer;
    }
    for (const TPop3Entry& e : ids) Trace(std::to_string(e.Number) + ":" + e.Value);
    Trace("Listing Message Sizes");
    if (!session.List(sizes, error)) {
      Fail("Error connecting: " + error);
      return TRead::LostServer;
    }
    for (const TPop3Entry& e : sizes) Trace(std::to_string(e.Number) + ": Size=" + e.Value);
    std::map<int32_t, std::string> uidOf;
    for (const TPop3Entry& e : ids) uidOf[e.Number] = e.Value;
    // Ids no longer on the server were deleted: forget them.
    std::set<std::string> present;
    for (const TPop3Entry& e : ids) present.insert(e.Value);
    port_.handedOn_->EraseIf([&](const std::string& id) { return !present.count(id); });
    std::erase_if(port_.failureNoted_, [&](const std::string& id) { return !present.count(id); });

    const TMailOptions& o = processor_.Settings().Options;
    Trace("Reading " + std::to_string(sizes.size()) + " mails");
    // Messages go on being fetched while the program stores the lines of
    // those before; each is deleted once its answer came.
    TInFlight inFlight;
    const auto sessionEnd = std::chrono::steady_clock::now() + port_.SessionTime;
    const std::size_t share = static_cast<std::size_t>(std::max(port_.SessionMessages, 1));
    for (const TPop3Entry& entry : sizes) {
      if (Terminated()) break;
      if (!Settle(session, check, inFlight, kMailInFlight - 1, deleted)) return TRead::Again;
      // A stop that came while the answers were awaited fetches nothing
      // more: a fetch cut by the stop would take the deletions with it.
      if (Terminated()) break;
      const std::size_t taken = deleted.size() + inFlight.Size();
      if (!o.Leave && taken > 0 &&
          (taken >= share || std::chrono::steady_clock::now() >= sessionEnd)) {
        if (!Settle(session, check, inFlight, 0, deleted)) return TRead::Again;
        return TRead::More;
      }
      const int32_t n = entry.Number;
      const std::string uid = uidOf.count(n) ? uidOf[n] : std::string();
      const std::string key = uid.empty() ? "#" + std::to_string(n) : uid;
      const std::string kept = "Error reading mail " + std::to_string(n) + ": ";
      if (check.Failed.count(key)) continue;
      const bool seen = !o.Leave && !uid.empty() && port_.handedOn_->Contains(uid);
      if (!seen && check.HandedOn.count(key)) continue;
      Trace("Reading mail no. " + std::to_string(n));
      port_.SetStatus("Reading no. " + std::to_string(n));
      if (!seen) {
        const int64_t size = StrToInt64Def(entry.Value, 0);
        if (size > port_.MaxMessageBytes) {
          Fail("Mail " + std::to_string(n) + " is larger than " +
               std::to_string(port_.MaxMessageBytes) + " bytes and stays on the server");
          check.Failed.insert(key);
          continue;
        }
        std::string raw;
        bool tooLarge = false;
        // A server that sends more than it listed is cut off soon after.
        const int64_t bound = std::min(port_.MaxMessageBytes, size + (int64_t{64} << 10));
        if (!session.Retrieve(n, bound, raw, tooLarge, error)) {
          // No deletions on a connection a failed command took along.
          AwaitAll(inFlight);
          if (Terminated()) return TRead::Done;
          check.Failed.insert(key);
          Fail(kept + (tooLarge ? "larger than its listed size" : error) + kStays);
          return TRead::Again;
        }
        // A connection closed before the end of the message looks like its
        // end to libcurl: what came is shorter than the server listed.
        if (static_cast<int64_t>(raw.size()) < size) {
          check.Failed.insert(key);
          Fail(kept + "the connection ended after " + std::to_string(raw.size()) + " of " +
               std::to_string(size) + " bytes" + kStays);
          AwaitAll(inFlight);
          return TRead::Again;
        }
        if (!Process(n, raw, uid)) {
          check.Failed.insert(key);
          continue;
        }
        check.HandedOn.insert(key);
        // Deleted only once its lines are stored; dropped ones come again
        // at the next check.
        if (!o.Leave) Add(inFlight, {n, key, uid});
        continue;
      }
      if (!session.Delete(n, error)) {
        AwaitAll(inFlight);
        if (Terminated()) return TRead::Done;
        check.Failed.insert(key);
        Fail("Error deleting mail " + std::to_string(n) + ": " + error + kStays);
        return TRead::Again;
      }
      deleted.insert(key);
    }
    // Also on a stop: what was stored by now is deleted before the QUIT.
    if (!Settle(session, check, inFlight, 0, deleted)) return TRead::Again;
    return TRead::Done;
  }

  // Hands the message on and saves its files; false (with a status) when
  // it must stay on the server.
  bool Process(int32_t n, const std::string& raw, const std::string& uid) {
    std::size_t headerEnd = raw.find("\n\r\n");
    if (headerEnd == std::string::npos) headerEnd = raw.find("\n\n");
    if (headerEnd == std::string::npos) headerEnd = raw.size();
    if (headerEnd > kMaxMailHeaderBytes) {
      Fail("Error reading mail " + std::to_string(n) + ": its header is larger than 1 MiB" +
           kStays);
      return false;
    }
    if (port_.TraceEnabled) {
      const TMailMessage m = SplitMessage(raw);
      for (const std::string& line : HeaderLines(m.Body))
        Trace("Transfer: " + line + " Bytes=" + std::to_string(line.size()));
      Trace("Processing mail:");
      for (const std::string& line : HeaderLines(m.Header)) Trace("  " + line);
    }
    // The message's texts go on only once every file of it is saved: a
    // message kept on the server is read again, and its lines must not come
    // at every check. Of a failed one only its "ERROR:" notes go on, once.
    std::vector<std::string> texts;
    std::vector<std::string> failures;
    const bool saved = processor_.Process(
        raw, uid, [&texts](std::string_view text) { texts.emplace_back(text); }, failures);
    const bool noteFailure = !saved && !uid.empty() && port_.failureNoted_.insert(uid).second;
    std::string handedOn;
    for (const std::string& text : texts)
      if (saved || (noteFailure && text.starts_with("ERROR: "))) handedOn += text;
    HandOn(std::move(handedOn));
    if (!saved) {
      // The path as the file system spells it, shown in the code page.
      Fail("Error reading mail " + std::to_string(n) + ": could not save " +
           (failures.empty() ? std::string("a file") : Utf8ToCp1252(failures.front())) + kStays);
      return false;
    }
    return true;
  }

  TSerIMailClient& port_;
  TMailProcessor processor_;
  // Why the state file could not be read, shown by the first check.
  std::string stateNote_;
  bool started_ = false;
  std::string failure_;
  // When a wait for stored lines first met the stop.
  std::optional<std::chrono::steady_clock::time_point> stoppedAt_;
};

TSerIMailClient::TSerIMailClient(const TPortContext& context) : TSerIThreaded(context) {}

TSerIMailClient::~TSerIMailClient() {
  StopWorker();
}

std::unique_ptr<TBaseThread> TSerIMailClient::MakeWorker() {
  return std::make_unique<TWorker>(*this);
}

namespace {

std::unique_ptr<TSerI> CreateMail(const TConfigList& config, const TPortContext& context,
                                  std::string& errorText) {
  auto port = std::make_unique<TSerIMailClient>(context);
  port->MailServer = ConfigLine(config, 6);
  port->User = ConfigLine(config, 7);
  port->Password = ConfigLine(config, 8);
  int32_t interval = 0;
  StrToIntMsg(ConfigLine(config, 9), interval, "Mail interval", errorText);
  port->Interval = std::max(interval, 0);
  int32_t pop3Port = 110;
  if (!ConfigLine(config, 10).empty()) {
    pop3Port = 0;
    StrToIntMsg(ConfigLine(config, 10), pop3Port, "Pop3 Port", errorText);
  }
  port->Pop3Port = pop3Port;
  port->Options = ConfigLine(config, 11);
  port->AttachDir = ConfigLine(config, 12);
  port->BodyDir = ConfigLine(config, 13);
  port->MaxSequence = StrToIntDef(ConfigLine(config, 14), 100);
  port->AttachName = ConfigLine(config, 15);
  return port;
}

}  // namespace

TPortType MailPortType() {
  return {"MAIL", &CreateMail};
}

}  // namespace quorin
