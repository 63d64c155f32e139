// The mail spool file that the writer hands to the relay in OUT-MAIL: text
// in the 8-bit code page, one field per line, each line ended by CR LF.
// Lines 0 to 18 are fixed; line 18 gives the number of body lines after it.
// Both the writer's spool and the relay read and write it through these
// names only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorin::mailspool {

inline constexpr int kSettingsPath = 0;
inline constexpr int kSmtpServer = 1;
inline constexpr int kSmtpPort = 2;
inline constexpr int kSmtpUserId = 3;
inline constexpr int kSenderName = 4;
inline constexpr int kSenderAddress = 5;
inline constexpr int kReplyTo = 6;
inline constexpr int kOrganisation = 7;
inline constexpr int kProgram = 8;
inline constexpr int kRecipient = 9;
inline constexpr int kSubject = 12;
inline constexpr int kDate = 13;
inline constexpr int kRetryCount = 14;
inline constexpr int kNextTry = 15;
inline constexpr int kBodyLineCount = 18;
inline constexpr int kFirstBodyLine = 19;
// Lines before the body.
inline constexpr int kHeaderLines = 19;

inline constexpr std::string_view kMailDirName = "OUT-MAIL";
inline constexpr std::string_view kSmsDirName = "OUT-SMS";
// The writer stops spooling while this many files wait.
inline constexpr int kMaxWaitingFiles = 50;
// The tag of the hidden temporary names under which the writer writes its
// spool files before they take their names: what a killed writer left is
// known by it and removed at the next start.
inline constexpr std::string_view kSpoolTempTag = "quorin-spool-";

// The relay's window title; the writer looks for it to learn whether the
// relay of its data directory runs.
inline constexpr std::string_view kRelayTitle = "Quorin mail relay program ver";
inline constexpr std::string_view kRelayCaption = "Quorin mail relay program ver. 6.97";
// The title a relay registers for its base directory (with its trailing
// "/"), so relays of different channels do not stand in for each other.
// Titles are found by a part of them, ignoring case, and only by their first
// 199 characters: the directory goes in as a fixed-length digest, so a
// directory below another, one that differs only in letter case, or a long
// one still names its own relay alone.
inline std::string RelayTitleFor(std::string_view baseDir) {
  uint64_t digest = 14695981039346656037ull;  // 64-bit FNV-1a
  for (const char c : baseDir) {
    digest ^= static_cast<unsigned char>(c);
    digest *= 1099511628211ull;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, digest >>= 4) hex[static_cast<size_t>(i)] = kDigits[digest & 15];
  return std::string(kRelayCaption) + " - " + hex;
}

// Spool files are written under a hidden name and renamed into place; the
// relay and the spool counts skip hidden names.
inline bool IsHiddenName(std::string_view name) {
  return !name.empty() && name[0] == '.';
}

// Text from a line becomes one spool line: CR, LF and NUL become blanks, so
// no text can forge further spool lines or SMTP commands.
inline std::string SpoolLineText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

}  // namespace quorin::mailspool
