// The writer's SMS spool: one file per message and number in OUT-SMS, named
// "0-<number>-<sequence>.TXT" and holding the message alone, for an SMS
// program outside the system. Limits, cut and repeat count as the mail
// spool has them; a number that could name a path outside OUT-SMS writes
// nothing.
//
// Thread: user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "writer/actions/spool/spoolfiles.h"
#include "writer/actions/spool/spoolservices.h"

namespace quorin {

// Whether a number can be part of a file name in OUT-SMS: not empty, not
// "." or "..", no "/", "\" or control characters.
bool IsSafeSmsNumber(std::string_view number);

class TSmsSpool {
 public:
  explicit TSmsSpool(TSpoolServices& services);

  void SetSmsParams(const std::string& intervalText, const std::string& cutFromText,
                    const std::string& cutToText);
  // True when a file was written.
  bool SpoolSms(uint8_t colorNo, const std::string& number, std::string message);

  std::string SmsDir() const;
  TSpoolRates& Rates() { return rates_; }
  int32_t SmsSeq() const { return smsSeq_; }

 private:
  TSpoolServices& services_;
  std::string intervalText_, cutFromText_, cutToText_;
  int32_t smsSeq_ = 0;
  TSpoolRates rates_;
};

}  // namespace quorin
