#include "relay/relaycore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <tuple>

#include "common/convert.h"
#include "common/fileio.h"
#include "common/mailspool.h"
#include "common/text.h"
#include "common/utils.h"
#include "relay/relayini.h"
#include "relay/spoolfile.h"

namespace quorin {

namespace ms = mailspool;

namespace {

std::string TooLargeText(int64_t maxBytes) {
  return "the file is larger than " + std::to_string(maxBytes) + " bytes";
}

// Reads a whole file of at most maxBytes from an open descriptor.
bool ReadAll(FileSystem& files, int fd, int64_t maxBytes, std::string& data,
             std::string& errorText) {
  data.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = files.Pread(fd, buf, sizeof buf, static_cast<int64_t>(data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      errorText = SystemErrorText(errno);
      return false;
    }
    if (n == 0) return true;
    data.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(data.size()) > maxBytes) {
      errorText = TooLargeText(maxBytes);
      return false;
    }
  }
}

}  // namespace

namespace {

// The writer's sequence number in a name "Email-<r1>-<r2>-<seq>.TXT": the
// digits after the last "-"; -1 in other names.
int64_t SpoolSequence(std::string_view name) {
  const size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return -1;
  const size_t dot = name.find('.', dash);
  const std::string_view digits =
      name.substr(dash + 1, (dot == std::string_view::npos ? name.size() : dot) - dash - 1);
  if (digits.empty() || digits.size() > 18 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return -1;
  int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

int ListSpoolDir(const std::string& dir, std::vector<std::string>& files, std::string& errorText) {
  files.clear();
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    errorText = SystemErrorText(errno) + " " + dir;
    return -1;
  }
  struct Entry {
    int64_t spooled;  // modification time in nanoseconds
    int64_t sequence;
    std::string name;
  };
  std::vector<Entry> entries;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (ms::IsHiddenName(name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    const int64_t sequence = SpoolSequence(name);
    entries.push_back({static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                       sequence < 0 ? INT64_MAX : sequence, name});
  }
  ::closedir(d);
  // Files written within one tick of the file system's clock share their
  // time: the writer's sequence number orders them.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.spooled, a.sequence, a.name) < std::tie(b.spooled, b.sequence, b.name);
  });
  for (const Entry& e : entries) files.push_back(dir + e.name);
  return static_cast<int>(files.size());
}

TRelayCore::TRelayCore(const Clock& clock, std::unique_ptr<MailConnection> connection,
                       Dialer* dialer, FileSystem& files)
    : MessageLog(clock),
      DebugLog(clock),
      clock_(clock),
      files_(files),
      connection_(std::move(connection)),
      dialer_(dialer) {
  dialogue_.DebugLog = [this](const std::string& t) { DebugLog.Add(t); };
  connection_->DebugLog = [this](const std::string& t) { DebugLog.Add(t); };
  connection_->OnActivity = [this] { IdleTicks = 0; };
  connection_->OnConnected = [] {};
  connection_->OnData = [this](std::string_view bytes) {
    if (quitting_) {
      QuitEnded();  // the answer to QUIT
      return;
    }
    if (!Busy) return;
    std::string out;
    const auto outcome = dialogue_.Feed(bytes, out);
    std::string errorText;
    const bool sendFailed = !out.empty() && !connection_->Send(out, errorText);
    if (outcome == TSmtpDialogue::TOutcome::Sent) {
      DeliverySent();
      if (sendFailed) QuitEnded();  // no answer to a QUIT that did not leave
    } else if (sendFailed) {
      DeliveryFailed(errorText);
    } else if (outcome == TSmtpDialogue::TOutcome::Failed) {
      DeliveryFailed(dialogue_.FailureText());
    }
  };
  connection_->OnClosed = [this](const std::string& why) {
    if (quitting_) {
      QuitEnded();
      return;
    }
    if (Busy) DeliveryFailed(why);
  };
  if (dialer_) {
    dialer_->OnResult = [this](TDialResult r, const std::string& entry, const std::string& text) {
      DialResult(r, entry, text);
    };
    dialer_->OnEntries = [this](bool listed, std::vector<TDialEntry> rows,
                                const std::string& errorText) {
      EntriesListed(listed, std::move(rows), errorText);
    };
  }
}

TRelayCore::~TRelayCore() {
  connection_->Close();
  if (dialer_) {
    dialer_->OnResult = nullptr;
    dialer_->OnEntries = nullptr;
  }
}

std::string TRelayCore::SpoolDir() const {
  return BaseDir + std::string(ms::kMailDirName) + "/";
}

void TRelayCore::Start(const std::string& baseDir) {
  BaseDir = baseDir.empty() || baseDir.back() != '/' ? baseDir + "/" : baseDir;
  MessageLog.Add("Started " + Rfc822DateText(NowDateTime(clock_)));
  MessageLog.Add("MessageDirectory: " + BaseDir + std::string(ms::kMailDirName));
  DebugLog.Add("The log and debug will hold maximum " + std::to_string(TRelayLog::kMaxLines) +
               " lines. Oldest is deleted.");
  std::vector<std::string> files;
  std::string errorText;
  if (ListSpoolDir(SpoolDir(), files, errorText) < 0)
    MessageLog.Add("Error: Directory " + BaseDir + std::string(ms::kMailDirName) + " not found");

  std::string iniText;
  const std::string iniPath = BaseDir + "QUORMAIL.INI";
  const int fd = ::open(iniPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        !ReadAll(DefaultFileSystem(), fd, 1 << 20, iniText, errorText))
      DebugLog.Add("QUORMAIL.INI not read: " + errorText);
    ::close(fd);
  }
  const TRelayIni ini = ParseRelayIni(iniText);
  PhoneBookEntry = ini.PhoneBookEntry;
  RasTimeout = ini.RasTimeout;
  MessageLog.Add("BaseDir: " + BaseDir);
  MessageLog.Add("PhoneBookEntry: " + PhoneBookEntry);
}

void TRelayCore::Tick() {
  if (quitting_) EndConnection();  // no answer to QUIT within the second
  RefreshRasList();
  if (Busy) {
    CheckDeliveryTimeout();
  } else {
    Scan();
  }
  if (RasConnected) {
    IdleTicks = IdleTicks > 999998 ? 999999 : IdleTicks + 1;
    if (IdleTicks > RasTimeout) {
      RasHangup();
      IdleTicks = 0;
    }
  } else {
    IdleTicks = 0;
  }
  if (dialHoldTicks_ > 0) --dialHoldTicks_;
}

void TRelayCore::Scan() {
  std::vector<std::string> files;
  std::string errorText;
  if (ListSpoolDir(SpoolDir(), files, errorText) < 0) {
    DebugLogOnce(errorText);
    return;
  }
  // Forget reports of files that are gone.
  const std::set<std::string> present(files.begin(), files.end());
  std::erase_if(reportedMalformed_, [&](const auto& e) { return !present.count(e.first); });
  std::erase_if(sentNotDeleted_, [&](const auto& e) { return !present.count(e.first); });
  queue_.assign(files.begin(), files.end());
  TryQueue();
}

void TRelayCore::TryQueue() {
  while (!queue_.empty()) {
    const std::string path = std::move(queue_.front());
    queue_.pop_front();
    if (TrySpoolFile(path)) {
      Busy = true;
      return;
    }
  }
}

void TRelayCore::NextDelivery() {
  if (Busy || quitting_) return;
  // Only the files listed with the one that ended: what the writer spooled
  // meanwhile waits for the next scan, and so does a file that failed but
  // could not be rescheduled, so it is not tried again at once without end.
  TryQueue();
}

void TRelayCore::DebugLogOnce(const std::string& text) {
  if (DebugLog.LastText() != text) DebugLog.Add(text);
}

bool TRelayCore::TrySpoolFile(const std::string& path) {
  const int fd = files_.Open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    // Gone since the listing: sent or removed by somebody else.
    if (errno != ENOENT) DebugLogOnce(SystemErrorText(errno) + " " + path);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    files_.Close(fd);
    return false;
  }
  const int64_t stamp = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec +
                        static_cast<int64_t>(st.st_size);
  // A file sent already, or refused as it is now, is not read again until
  // it changes.
  const auto refused = reportedMalformed_.find(path);
  const auto sent = sentNotDeleted_.find(path);
  if ((refused != reportedMalformed_.end() && refused->second == stamp) ||
      (sent != sentNotDeleted_.end() && sent->second == stamp)) {
    files_.Close(fd);
    return false;
  }
  std::string data, errorText;
  bool read = false;
  if (st.st_size > kMaxSpoolBytes)
    errorText = TooLargeText(kMaxSpoolBytes);
  else
    read = ReadAll(files_, fd, kMaxSpoolBytes, data, errorText);
  files_.Close(fd);
  if (!read) {
    ReportMalformed(path, stamp, errorText);
    return false;
  }
  std::vector<std::string> lines;
  if (!ReadSpoolLines(data, lines, errorText)) {
    ReportMalformed(path, stamp, errorText);
    return false;
  }
  TSpoolMessage message;
  switch (ParseSpoolMessage(lines, NowDateTime(clock_), message, errorText)) {
    case TSpoolDue::Malformed:
      ReportMalformed(path, stamp, errorText);
      return false;
    case TSpoolDue::NoNextTry:
      // Counted as a failed attempt: the rewrite gives it a time, so it is
      // sent by the retry schedule rather than lost.
      MessageLog.Add("Spool file " + path + ": " + errorText);
      RescheduleSpoolFile(path, std::move(lines), st.st_mtim);
      return false;
    case TSpoolDue::NotDue:
      return false;
    case TSpoolDue::Due:
      break;
  }
  if (!PhoneBookEntry.empty() && !RasConnected) {
    RasDial();
    return false;
  }
  spoolLines_ = std::move(lines);
  int32_t port = 25;
  if (!ParseInt32(message.SmtpPort, port) || port < 1 || port > 65535) port = 25;
  dialogue_.Start(message.MailFrom, message.RcptTo, std::move(message.MessageLines));
  currentStamp_ = stamp;
  currentSpooled_ = st.st_mtim;
  return StartSendTo(path, message.SmtpHost, static_cast<uint16_t>(port));
}

bool TRelayCore::StartSendTo(const std::string& path, const std::string& host, uint16_t port) {
  const auto& l = spoolLines_;
  const std::string firstBodyLine =
      l.size() > static_cast<size_t>(ms::kFirstBodyLine) ? l[ms::kFirstBodyLine] : "";
  MessageLog.Add(TimeText(NowDateTime(clock_)) + " To:" + l[ms::kRecipient] +
                 " Re: " + l[ms::kSubject] + " \"" + firstBodyLine + "\"");
  std::string errorText;
  IdleTicks = 0;
  if (!connection_->Connect(host, port, errorText)) {
    MessageLog.Add(errorText);
    RescheduleSpoolFile(path, spoolLines_, currentSpooled_);
    return false;
  }
  CurrentFile = path;
  deliveryTicks_ = 0;
  return true;
}

void TRelayCore::ReportMalformed(const std::string& path, int64_t stamp,
                                 const std::string& reason) {
  auto it = reportedMalformed_.find(path);
  if (it != reportedMalformed_.end() && it->second == stamp) return;
  reportedMalformed_[path] = stamp;
  MessageLog.Add("Skipping spool file " + path + ": " + reason);
}

void TRelayCore::RescheduleSpoolFile(const std::string& path, std::vector<std::string> lines,
                                     timespec spooled) {
  int retry = 0;
  TDateTime next = 0;
  if (!RescheduleSpoolLines(lines, NowDateTime(clock_), retry, next)) {
    MessageLog.Add("Retries exhausted, deleting file " + path);
    ::unlink(path.c_str());
    return;
  }
  MessageLog.Add("Rescheduling retry " + std::to_string(retry) + " at " + DateTimeText(next));
  std::string errorText;
  if (!WriteFileAtomic(path, SpoolBytes(lines), errorText)) {
    DebugLog.Add(errorText);
    return;
  }
  // The file keeps its place among the others: they go in the order they
  // were spooled, and the time of the rewrite would put it last.
  const timespec times[2] = {{0, UTIME_OMIT}, spooled};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void TRelayCore::EndConnection() {
  quitting_ = false;
  connection_->Close();
  IdleTicks = 0;
  dialogue_.End();
}

void TRelayCore::QuitEnded() {
  EndConnection();
  NextDelivery();
}

void TRelayCore::DeliveryFailed(const std::string& why) {
  MessageLog.Add("Delivery failed: " + why);
  EndConnection();
  Busy = false;
  const std::string path = CurrentFile;
  CurrentFile.clear();
  RescheduleSpoolFile(path, spoolLines_, currentSpooled_);
  NextDelivery();
}

void TRelayCore::DeliverySent() {
  Busy = false;
  // The message counts as sent now. The connection ends at the answer to
  // QUIT or at its close, and the next due file goes then; a server that
  // does not answer QUIT is left at the next tick.
  quitting_ = true;
  const bool deleted = ::unlink(CurrentFile.c_str()) == 0 || errno == ENOENT;
  const std::string notDeleted = deleted ? "" : SystemErrorText(errno);
  MessageLog.Add("Above message sent successfully to mail-relayer.");
  if (!deleted) {
    // Left in place it would be sent again at every scan.
    sentNotDeleted_[CurrentFile] = currentStamp_;
    MessageLog.Add("The sent file " + CurrentFile + " could not be deleted (" + notDeleted +
                   "); it is not sent again");
  }
  CurrentFile.clear();
}

void TRelayCore::CheckDeliveryTimeout() {
  if (++deliveryTicks_ <= kDeliveryTimeoutTicks) return;
  DebugLog.Add("Timeout");
  DeliveryFailed("no answer in time");
}

void TRelayCore::RefreshRasList() {
  // Listed whatever the setting, so that the user sees which names exist.
  if (!dialer_ || dialer_->Busy()) return;
  if (dialer_->ListEntries()) listDialEvents_ = dialEvents_;
}

void TRelayCore::EntriesListed(bool listed, std::vector<TDialEntry> rows,
                               const std::string& errorText) {
  // A dial or hang-up that ended meanwhile has made this list old: the
  // list is taken again at once.
  if (listDialEvents_ != dialEvents_) {
    RefreshRasList();
    return;
  }
  if (!listed) {
    // Once per reason, not every second.
    if (errorText != listError_) DebugLog.Add("RAS list failed: " + errorText);
    rows.clear();
  }
  listError_ = listed ? "" : errorText;
  RasRows = std::move(rows);
  if (!PhoneBookEntry.empty())
    for (const TDialEntry& row : RasRows)
      if (SameTextNoCase(row.Name, PhoneBookEntry)) RasConnected = !row.Status.empty();
  if (OnDialStateChanged) OnDialStateChanged();
}

std::string TRelayCore::StatusText() const {
  if (PhoneBookEntry.empty()) return "Phonebook entry not defined";
  return PhoneBookEntry + (RasConnected ? " Connected" : " Disconnected");
}

void TRelayCore::RasDial() {
  if (PhoneBookEntry.empty() || RasDialing || RasConnected || dialHoldTicks_ > 0) return;
  std::string errorText;
  if (!dialer_ || !dialer_->Available(errorText)) {
    DebugLogOnce("RAS - Remote Access Service - for internet not available.");
    // Asking again every second would only repeat the same answer.
    dialHoldTicks_ = RasTimeout;
    return;
  }
  if (dialer_->Busy()) return;
  MessageLog.Add("RAS Connecting to " + PhoneBookEntry);
  DebugLog.Add("RAS connecting to " + PhoneBookEntry);
  RasDialing = true;
  dialer_->Dial(PhoneBookEntry);
}

void TRelayCore::RasHangup() {
  if (PhoneBookEntry.empty() || !dialer_ || dialer_->Busy()) return;
  MessageLog.Add("RAS Disconnecting");
  DebugLog.Add("RAS Disconnecting");
  dialer_->Hangup(PhoneBookEntry);
}

void TRelayCore::DialInternet() {
  if (PhoneBookEntry.empty()) {
    DebugLog.Add("No PhoneBookEntry specified. Create QUORMAIL.INI with this contents:");
    DebugLog.Add("[General]");
    DebugLog.Add("PhoneBookEntry=<your dialup connection name>");
    DebugLog.Add("RASTimeout=15");
    return;
  }
  dialHoldTicks_ = 0;  // the user asks: no wait
  RasDial();
}

void TRelayCore::HangupNow() {
  RasHangup();
  RasConnected = false;
  if (OnDialStateChanged) OnDialStateChanged();
}

void TRelayCore::DialResult(TDialResult result, const std::string& entry, const std::string& text) {
  ++dialEvents_;
  DebugLog.Add("RAS Status: " + entry + " - " + text);
  switch (result) {
    case TDialResult::Connected:
      MessageLog.Add("RAS Connected");
      DebugLog.Add("RAS Connected");
      RasConnected = true;
      RasDialing = false;
      break;
    case TDialResult::Disconnected:
      MessageLog.Add("RAS Disconnected");
      DebugLog.Add("RAS Disconnected");
      RasConnected = false;
      break;
    case TDialResult::Failed:
      DebugLog.Add("RAS Error: " + text);
      MessageLog.Add("RAS dial of " + entry + " failed; next try in " + std::to_string(RasTimeout) +
                     " seconds");
      // The next due message may dial again, but not before RASTIMEOUT.
      RasDialing = false;
      dialHoldTicks_ = RasTimeout;
      break;
  }
  if (OnDialStateChanged) OnDialStateChanged();
}

}  // namespace quorin
