// The writer's mail spool: one file per message and recipient in OUT-MAIL,
// which the relay quormail sends. Limits mail per colour group by a minimum
// interval, cuts the line to a column range, counts suppressed repeats into
// the next message as "#(+n)", stops at 50 waiting files, and starts the
// relay of this data directory when it does not run.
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

  void SetMailParams(const std::string& settingsPath, const std::string& dataDir,
                     const std::string& smtpServer, const std::string& smtpUserId,
                     const std::string& replyTo, bool subjectIsMessage,
                     const std::string& intervalText, const std::string& cutFromText,
                     const std::string& cutToText);
  // True when a file was written.
  bool SpoolMail(uint8_t colorNo, const std::string& address, std::string subject,
                 std::string message);

  std::string MailDir() const;
  TSpoolRates& Rates() { return rates_; }
  int32_t MailSeq() const { return mailSeq_; }

 private:
  std::string MailFileBytes(const std::string& address, const std::string& subject,
                            const std::string& message) const;
  void StartRelayIfNeeded();

  TSpoolServices& services_;
  std::string settingsPath_, dataDir_, smtpServer_, smtpUserId_, replyTo_;
  bool subjectIsMessage_ = false;
  std::string intervalText_, cutFromText_, cutToText_;
  int32_t mailSeq_ = 0;
  TSpoolRates rates_;
  std::optional<SpoolMonotonicTime> relayStarted_;
};

}  // namespace quorin
