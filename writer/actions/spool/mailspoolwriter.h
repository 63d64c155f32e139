// The writer's mail spool: one file per message and recipient in OUT-MAIL,
// which the relay quormail sends. Limits mail per colour group by a minimum
// interval, cuts the line to a column range, counts suppressed repeats into
// the next message as "#(+n)", stops at 50 waiting files, and starts the
// relay of this data directory when it does not run. The counts not yet
// carried by a message are kept over a stop in a hidden state file in
// OUT-MAIL: written when the spool goes, taken (and removed) at the first
// mail of the next run.
//
// Thread: user-interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "writer/actions/spool/spoolfiles.h"
#include "writer/actions/spool/spoolservices.h"

namespace quorin {

class TMailSpool {
 public:
  // A relay just started is given this long to show its window before the
  // next mail would start another.
  static constexpr std::chrono::milliseconds kRelayStartHold{1500};

  explicit TMailSpool(TSpoolServices& services);
  // Keeps the counts not yet carried by a message, for the next run.
  ~TMailSpool();
  TMailSpool(const TMailSpool&) = delete;
  TMailSpool& operator=(const TMailSpool&) = delete;

  void SetMailParams(const std::string& settingsPath, const std::string& dataDir,
                     const std::string& smtpServer, const std::string& smtpUserId,
                     const std::string& replyTo, bool subjectIsMessage,
                     const std::string& intervalText, const std::string& cutFromText,
                     const std::string& cutToText);
  // True when a file was written.
  bool SpoolMail(uint8_t colorNo, const std::string& address, std::string subject,
                 std::string message);

  std::string MailDir() const;
  // The state file that keeps the counts over a stop.
  std::string CountsPath() const;
  TSpoolRates& Rates() { return rates_; }
  int32_t MailSeq() const { return mailSeq_; }

 private:
  std::string MailFileBytes(const std::string& address, const std::string& subject,
                            const std::string& message) const;
  void StartRelayIfNeeded();
  void TakeKeptCounts();
  void KeepCounts();

  TSpoolServices& services_;
  std::string settingsPath_, dataDir_, smtpServer_, smtpUserId_, replyTo_;
  bool subjectIsMessage_ = false;
  std::string intervalText_, cutFromText_, cutToText_;
  int32_t mailSeq_ = 0;
  TSpoolRates rates_;
  // The counts of the last run were taken: from then on this run keeps them.
  bool countsTaken_ = false;
  std::optional<SpoolMonotonicTime> relayStarted_;
};

}  // namespace quorin
