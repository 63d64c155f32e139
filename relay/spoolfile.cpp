/*
 * Turns spool bytes into lines and back, decides whether a message is due, builds what is sent and
 * rewrites the retry fields. ReadSpoolLines comes first. Its lines feed ParseSpoolMessage when
 * sending, or RescheduleSpoolLines after a failure, and SpoolBytes writes the rewritten lines
 * back. Times are TDateTime days, compared and added as plain numbers.
 */
#include "relay/spoolfile.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/convert.h"
#include "common/mailspool.h"

namespace quorin {

namespace ms = mailspool;

bool ReadSpoolLines(std::string_view bytes, std::vector<std::string>& lines,
                    std::string& errorText) {
  lines.clear();
  size_t pos = 0;
  // The end of the bytes ends a line too, so a short file reads on as
  // empty lines.
  auto next = [&] {
    std::string line;
    while (pos < bytes.size()) {
      const char c = bytes[pos++];
      // Only CR ends a line; LF and NUL are dropped, so CR LF and a lone CR each end a line but a
      // lone LF does not.
      if (c == '\r') return line;
      if (c != '\n' && c != '\0') line.push_back(c);
    }
    return line;
  };
  // Every header line is pushed even when the bytes run out, so the header always has its full
  // count of lines.
  for (int i = 0; i < ms::kHeaderLines; ++i) lines.push_back(next());
  // A count that is not a number, or not above 0, means no body lines.
  int32_t bodyLines = 0;
  if (!ParseInt32(lines[ms::kBodyLineCount], bodyLines) || bodyLines < 0) bodyLines = 0;
  // The cap stops a count such as 2000000000 from making the loop below push that many empty
  // lines.
  if (bodyLines > kMaxBodyLines) {
    errorText =
        "more body lines in line 18 than a spool file holds ('" + lines[ms::kBodyLineCount] + "')";
    return false;
  }
  for (int i = 0; i < bodyLines; ++i) lines.push_back(next());
  return true;
}

std::string SpoolBytes(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

std::string NextTryText(TDateTime value) {
  char buf[64];
  // %.15g keeps up to 15 significant digits, so 45000.5 is written as "45000.5".
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

bool ParseNextTry(std::string_view text, TDateTime& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be the number: "45000x" fails on ptr, and "inf" or "nan" fail on isfinite.
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

TSpoolDue ParseSpoolMessage(const std::vector<std::string>& lines, TDateTime now,
                            TSpoolMessage& message, std::string& errorText) {
  if (lines.size() < static_cast<size_t>(ms::kFirstBodyLine)) {
    errorText = "the file ends before its first body line";
    return TSpoolDue::Malformed;
  }
  // The retry count plays no part here: the retry schedule reads it, and
  // takes one that is not a count as 0. An empty next try is "0", due at once.
  const std::string& nextTryText = lines[ms::kNextTry];
  TDateTime nextTry = 0;
  if (!nextTryText.empty() && !ParseNextTry(nextTryText, nextTry)) {
    errorText = "no time of the next try in line 15 ('" + nextTryText + "')";
    return TSpoolDue::NoNextTry;
  }
  // Equal times are not due yet: a file becomes due only strictly after its next try.
  if (!(now > nextTry)) return TSpoolDue::NotDue;

  message.SmtpHost = lines[ms::kSmtpServer];
  message.SmtpPort = lines[ms::kSmtpPort];
  message.MailFrom = lines[ms::kSenderAddress];
  message.RcptTo = lines[ms::kRecipient];
  auto& m = message.MessageLines;
  m.clear();
  m.push_back("Date: " + lines[ms::kDate]);
  m.push_back("From: " + lines[ms::kSenderName] + " <" + lines[ms::kSenderAddress] + ">");
  m.push_back("Reply-To: " + lines[ms::kReplyTo]);
  m.push_back("To: " + lines[ms::kRecipient]);
  m.push_back("Subject: " + lines[ms::kSubject]);
  m.push_back("");
  // The body lines follow as read, after the blank line that ends the headers.
  m.insert(m.end(), lines.begin() + ms::kFirstBodyLine, lines.end());
  return TSpoolDue::Due;
}

bool RescheduleSpoolLines(std::vector<std::string>& lines, TDateTime now, int& retry,
                          TDateTime& nextTry) {
  if (lines.size() <= static_cast<size_t>(ms::kNextTry)) return false;
  // A retry count that is not a number counts as 0, and so does a negative one.
  int32_t done = StrToIntDef(lines[ms::kRetryCount], 0);
  if (done < 0) done = 0;
  // This keeps retry within 1..12, the indexes of kRetryDelays that hold delays.
  if (done >= kMaxRetries) return false;
  retry = done + 1;
  // For example, a file that has had 6 retries gets retry 7, and its next try is now + 1/48 day,
  // which is 30 minutes.
  nextTry = now + kRetryDelays[retry];
  lines[ms::kRetryCount] = std::to_string(retry);
  lines[ms::kNextTry] = NextTryText(nextTry);
  return true;
}

}  // namespace quorin
