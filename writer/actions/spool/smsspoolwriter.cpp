/*
 * Writes one SMS spool file per accepted message into the OUT-SMS directory under the data
 * directory. SpoolSms counts every call in the colour group's rate, then writes only when the
 * group's interval has strictly passed. It then cuts the message, appends the number of calls held
 * back, checks the waiting-file limit and the number, and passes a name generator to
 * WriteSpoolFileExclusive. The sequence counter smsSeq_ starts at a random value below 99999 and
 * is shared by every number and group of one TSmsSpool. Only a successful write records the send
 * time and resets the group's counter.
 */
#include "writer/actions/spool/smsspoolwriter.h"

#include "common/convert.h"
#include "common/mailspool.h"

namespace quorin {

namespace ms = mailspool;

namespace {
// Past this value the sequence restarts from a random number below 9999, so the ++smsSeq_ in the
// name generator never overflows int32_t.
constexpr int32_t kSeqLimit = 2000000000;
}

bool IsSafeSmsNumber(std::string_view number) {
  if (number.empty() || number == "." || number == "..") return false;
  for (const char c : number) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

TSmsSpool::TSmsSpool(TSpoolServices& services) : services_(services) {
  // services_ is a reference, so this fills Random in the caller's services object, and later
  // users of that same object get this source too.
  if (!services_.Random) services_.Random = SystemSpoolRandom();
  smsSeq_ = static_cast<int32_t>(services_.Random(99999));
}

void TSmsSpool::SetSmsParams(const std::string& intervalText, const std::string& cutFromText,
                             const std::string& cutToText) {
  intervalText_ = intervalText;
  cutFromText_ = cutFromText;
  cutToText_ = cutToText;
}

std::string TSmsSpool::SmsDir() const {
  return services_.DataDir + std::string(ms::kSmsDirName) + "/";
}

bool TSmsSpool::SpoolSms(uint8_t colorNo, const std::string& number, std::string message) {
  if (message.empty()) return false;
  // Counted before the interval check, so a call that the interval holds back still adds to the
  // repeat count shown on the next message written.
  rates_.IncCounter(colorNo);
  const int32_t interval = StrToIntDef(intervalText_, 60);
  const SpoolMonotonicTime now = services_.Monotonic();
  // orEqual is false, so exactly the interval is not enough: with 60 minutes, a call 60 minutes
  // after the last send is held back, and one at 60 minutes plus 1 ms passes.
  if (!rates_.IntervalElapsed(colorNo, interval, false, now)) return false;
  message = CutSpoolText(message, StrToIntDef(cutFromText_, 1), StrToIntDef(cutToText_, 255));
  const int32_t counter = rates_[colorNo].Counter;
  // The counter includes this call, so a counter of 3 means two calls were held back and "four"
  // becomes "four#(+2)". The suffix is added after the cut, so it is never cut off.
  if (counter > 1) message += "#(+" + std::to_string(counter - 1) + ")";
  // Nothing is left of a line that ends before the cut.
  if (message.empty()) return false;

  const std::string dir = SmsDir();
  EnsureSpoolDir(dir);
  if (CountSpoolFiles(dir) >= ms::kMaxWaitingFiles) return false;
  // Checked after the counter increment, so a call rejected here or by the full spool still leaves
  // its call counted for the group's next message.
  if (!IsSafeSmsNumber(number)) return false;
  // Called once per attempt, and each call advances smsSeq_, so a taken name makes the next
  // attempt use the next sequence number. Example: seq 500 and number 111 give "0-111-501.TXT".
  auto nameFor = [&](int) {
    if (smsSeq_ > kSeqLimit) smsSeq_ = static_cast<int32_t>(services_.Random(9999));
    ++smsSeq_;
    return "0-" + number + "-" + std::to_string(smsSeq_) + ".TXT";
  };
  std::string path, errorText;
  if (!WriteSpoolFileExclusive(dir, nameFor, ms::SpoolLineText(message), path, errorText))
    return false;
  // Reached only after a write, so every earlier return leaves LastSent as it was and does not
  // restart the interval.
  rates_[colorNo].LastSent = now;
  rates_[colorNo].Counter = 0;
  return true;
}

}  // namespace quorin
