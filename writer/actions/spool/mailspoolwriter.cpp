/*
 * Writes outgoing mails as spool files for the relay and keeps repeat counts per colour group.
 * SetMailParams supplies the server, addresses, interval and cut columns, which SpoolMail reads on
 * each call. SpoolMail counts every call in rates_, holds back mails that fall within the
 * interval, writes one file through WriteSpoolFileExclusive, and starts the relay when no window
 * of it is found. The counts not yet sent are read from a state file at the first SpoolMail and
 * written back by the destructor, but only when they were read.
 */
#include "writer/actions/spool/mailspoolwriter.h"

#include <unistd.h>

#include <vector>

#include "common/convert.h"
#include "common/errorlog.h"
#include "common/mailspool.h"
#include "common/utils.h"
#include "platform/programs.h"
#include "platform/titleregistry.h"
#include "writer/ports/portstate.h"

namespace quorin {

namespace ms = mailspool;

namespace {
// mailSeq_ stays between 0 and kSeqLimit + 1, well inside int32_t.
constexpr int32_t kSeqLimit = 2000000000;
constexpr std::string_view kCountsFileName = ".REPEATS.STATE";
constexpr std::string_view kCountsType = "MAILCOUNTS";

// A whole decimal number from lowest to highest, nothing else.
bool ParseCount(const std::string& text, int64_t lowest, int64_t highest, int64_t& value) {
  return StateNumber(text, value) && value >= lowest && value <= highest;
}

// Keys are colour groups, values the calls not yet carried by a message.
bool AreCounts(const TPortStateValues& values) {
  int64_t number = 0;
  // A single pair out of range rejects the whole set.
  for (const auto& [group, count] : values)
    if (!ParseCount(group, 0, 255, number) ||
        !ParseCount(count, 1, TSpoolRates::kMaxCounter, number))
      return false;
  return true;
}

TPortState CountsState(const std::string& path) {
  return TPortState::InFile(path, std::string(kCountsType), "The mail counts",
                            "the next mails carry no counts from before the stop");
}

}  // namespace

TMailSpool::TMailSpool(TSpoolServices& services) : services_(services) {
  // services_ is a reference, so the default random source is stored into the caller's services.
  if (!services_.Random) services_.Random = SystemSpoolRandom();
  // The sequence starts at the tick count, kept a non-negative 32-bit number.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      services_.Monotonic().time_since_epoch());
  // The remainder lies between 0 and 1999999999 and fits int32_t.
  mailSeq_ = static_cast<int32_t>(ms.count() % kSeqLimit);
  // SetMailParams may later replace dataDir_, and MailDir and CountsPath move with it.
  dataDir_ = services_.DataDir;
}

TMailSpool::~TMailSpool() {
  KeepCounts();
}

std::string TMailSpool::CountsPath() const {
  return MailDir() + std::string(kCountsFileName);
}

void TMailSpool::TakeKeptCounts() {
  // Set first, so the state file is read only once per spool, even when it is missing or refused.
  countsTaken_ = true;
  const TPortState state = CountsState(CountsPath());
  TPortStateValues values;
  std::string note;
  state.Take(values, AreCounts, services_.ErrorLogFile, "TMailSpool.SpoolMail", note);
  if (values.empty()) return;
  // std::stoi and the uint8_t cast rely on the group and count ranges that AreCounts checks; kept
  // counts overwrite the counters.
  for (const auto& [group, count] : values)
    rates_[static_cast<uint8_t>(std::stoi(group))].Counter = std::stoi(count);
  // Held here from now on: a kill never brings them back to be told twice.
  std::string ignored;
  state.Clear(ignored);
}

void TMailSpool::KeepCounts() {
  // Without a take, this run never read the previous run's file, so clearing or saving here would
  // lose those counts.
  if (!countsTaken_) return;
  TPortStateValues values;
  // Only positive counters are kept; with none left the state file is cleared instead of saved,
  // and the mail directory is made only when there is something to write.
  for (int group = 0; group < 256; ++group)
    if (const int32_t count = rates_[static_cast<uint8_t>(group)].Counter; count > 0)
      values[std::to_string(group)] = std::to_string(count);
  const TPortState state = CountsState(CountsPath());
  std::string errorText;
  if (!values.empty()) EnsureSpoolDir(MailDir());
  const bool kept = values.empty() ? state.Clear(errorText) : state.Save(values, errorText, true);
  if (!kept && !services_.ErrorLogFile.empty()) {
    std::string ignored;
    AppendLogLine(services_.ErrorLogFile, "Unable to keep the mail counts", "TMailSpool.Stop",
                  errorText, ignored);
  }
}

void TMailSpool::SetMailParams(const std::string& settingsPath, const std::string& dataDir,
                               const std::string& smtpServer, const std::string& smtpUserId,
                               const std::string& replyTo, bool subjectIsMessage,
                               const std::string& intervalText, const std::string& cutFromText,
                               const std::string& cutToText) {
  settingsPath_ = settingsPath;
  dataDir_ = dataDir;
  smtpServer_ = smtpServer;
  smtpUserId_ = smtpUserId;
  replyTo_ = replyTo;
  subjectIsMessage_ = subjectIsMessage;
  intervalText_ = intervalText;
  cutFromText_ = cutFromText;
  cutToText_ = cutToText;
}

std::string TMailSpool::MailDir() const {
  return dataDir_ + std::string(ms::kMailDirName) + "/";
}

bool TMailSpool::SpoolMail(uint8_t colorNo, const std::string& address, std::string subject,
                           std::string message) {
  // An empty message returns before counting, so it adds no repeat.
  if (message.empty()) return false;
  if (!countsTaken_) TakeKeptCounts();
  // Counting comes before the interval check, so a mail that is held back still raises the counter
  // carried by the next one.
  rates_.IncCounter(colorNo);
  // Text that is not a number gives an interval of 0; the cut columns default to 1 and 255.
  const int32_t interval = StrToIntDef(intervalText_, 0);
  const SpoolMonotonicTime now = services_.Monotonic();
  if (!rates_.IntervalElapsed(colorNo, interval, true, now)) return false;
  message = CutSpoolText(message, StrToIntDef(cutFromText_, 1), StrToIntDef(cutToText_, 255));
  const int32_t counter = rates_[colorNo].Counter;
  // The counter includes this mail: after three held-back calls it is 4, and the text gets #(+3).
  if (counter > 1) message += "#(+" + std::to_string(counter - 1) + ")";

  const std::string dir = MailDir();
  EnsureSpoolDir(dir);
  // At the waiting-file limit, or when the write fails, the counter is not reset, so the count
  // stays for the next mail.
  if (CountSpoolFiles(dir) >= ms::kMaxWaitingFiles) return false;
  if (mailSeq_ > kSeqLimit) mailSeq_ = static_cast<int32_t>(services_.Random(9999));
  ++mailSeq_;
  // The subject is set after the cut and the #(+n) suffix, so it matches the body.
  if (subjectIsMessage_) subject = message;

  const int32_t seq = mailSeq_;
  // The int argument is unused; each name draws two fresh random numbers and ends in the sequence
  // number.
  auto nameFor = [&](int) {
    return "Email-" + std::to_string(services_.Random(9999999)) + "-" +
           std::to_string(services_.Random(9999999)) + "-" + std::to_string(seq) + ".TXT";
  };
  std::string path, errorText;
  if (!WriteSpoolFileExclusive(dir, nameFor, MailFileBytes(address, subject, message), path,
                               errorText))
    return false;
  // Only a written file starts a new interval and clears the count.
  rates_[colorNo].LastSent = now;
  rates_[colorNo].Counter = 0;
  StartRelayIfNeeded();
  return true;
}

std::string TMailSpool::MailFileBytes(const std::string& address, const std::string& subject,
                                      const std::string& message) const {
  const TEmailSettings email = services_.Email();
  // The vector's size makes kFirstBodyLine the last line; the body is that one line, hence a body
  // line count of 1.
  std::vector<std::string> lines(ms::kFirstBodyLine + 1);
  lines[ms::kSettingsPath] = settingsPath_;
  lines[ms::kSmtpServer] = smtpServer_;
  lines[ms::kSmtpPort] = "25";
  lines[ms::kSmtpUserId] = smtpUserId_;
  lines[ms::kSenderName] = "Quorin";
  lines[ms::kSenderAddress] = email.FromAddress;
  lines[ms::kReplyTo] = replyTo_;
  lines[ms::kOrganisation] = "Tessmar";
  lines[ms::kProgram] = "Quorin writer ver. 6.99";
  lines[ms::kRecipient] = address;
  lines[ms::kSubject] = subject;
  lines[ms::kDate] = Rfc822DateText(NowDateTime(*services_.WallClock));
  lines[ms::kRetryCount] = "0";
  lines[ms::kNextTry] = "0";
  lines[ms::kBodyLineCount] = "1";
  lines[ms::kFirstBodyLine] = message;
  std::string out;
  // Each field goes through SpoolLineText and ends in CR LF.
  for (const std::string& line : lines) out += ms::SpoolLineText(line) + "\r\n";
  return out;
}

void TMailSpool::StartRelayIfNeeded() {
  if (!services_.Titles || !services_.Programs) return;
  // A window with this data directory's relay title means the relay is already running.
  if (services_.Titles->FindWindowByTitle(ms::RelayTitleFor(dataDir_)) != 0) return;
  const SpoolMonotonicTime now = services_.Monotonic();
  // Within kRelayStartHold of a start, a relay that has not shown its window yet is not started a
  // second time.
  if (relayStarted_ && now - *relayStarted_ < kRelayStartHold) return;
  // The relay lies in the channel directory beside the writer, as a copy or a link.
  const std::string program = dataDir_ + "quormail";
  // A missing program is logged at each mail that needs the relay.
  if (::access(program.c_str(), F_OK) != 0) {
    services_.LogMessage("Action filter reports: Missing quormail");
    return;
  }
  int64_t pid = 0;
  if (!services_.Programs->StartProgram(program, {}, dataDir_, pid)) {
    services_.LogMessage("Action filter reports: quormail could not be started");
    return;
  }
  // Set only after a successful start, so a failed start is tried again with the next mail.
  relayStarted_ = now;
}

}  // namespace quorin
