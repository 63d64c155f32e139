// What the mailbox port makes of one fetched message, as functions over
// bytes: the option letters, the header fields, the MIME parts (GMime), the
// text handed on and the attachment and body files saved. No network here;
// TSerIMailClient fetches and hands the message in.
//
// Text handed on is in the store's code page: encoded header words and text
// parts in other character sets are converted. Raw blocks ("E", "H") and the
// body of a plain message go on as they came; a saved attachment holds the
// bytes it came with.
//
// Threads: a TMailProcessor belongs to one thread (the port's worker); the
// free functions are safe anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"

namespace quorin {

struct TMailOptions {
  bool Everything = false;     // E
  bool Headers = false;        // H
  bool Subject = false;        // S
  bool From = false;           // F
  bool To = false;             // T
  bool Date = false;           // D
  bool Importance = false;     // I
  bool ForceDate = false;      // C
  bool WithName = false;       // N
  bool FieldsOneLine = false;  // P
  bool SameLine = false;       // A
  bool Body = false;           // B
  bool NotifySaved = false;    // Z
  bool DirInSubject = false;   // J
  bool Leave = false;          // L
  bool Overwrite = false;      // O
  bool AppendStamp = false;    // Y
  bool PrependStamp = false;   // R
  bool WrapSequence = false;   // M
};

// Letters anywhere in the text, any case.
TMailOptions ParseMailOptions(std::string_view letters);

// The header block (every line followed by CR LF) and the body (every line
// followed by CR LF; a last line without its end gets one) of a message in
// its wire form (lines ending in CR LF or LF).
struct TMailMessage {
  std::string Header;
  std::string Body;
};
TMailMessage SplitMessage(std::string_view raw);

// The header's lines with folded lines joined.
std::vector<std::string> HeaderLines(std::string_view header);
// The value of the last field of that name (ignoring case), encoded words
// decoded into the code page, trimmed; with wholeLine the whole line.
std::string HeaderField(const std::vector<std::string>& lines, std::string_view name,
                        bool wholeLine);
// Encoded words (RFC 2047) and raw 8-bit text of a header value in the
// store's code page.
std::string DecodeHeaderText(std::string_view value);

// A Content-Type line whose value, taken as it stands, is not TEXT/PLAIN.
bool IsMimeHeader(const std::vector<std::string>& lines);

// The header fields chosen by S, F, T, I, D (C), joined as the options
// say; empty when none. dateText gets the Date value under "A".
std::string HeaderFieldsText(const std::vector<std::string>& lines, const TMailOptions& o,
                             const std::string& nowText, std::string& dateText);

struct TMailPart {
  std::string ContentType;  // "text/plain", lower case, no parameters
  std::string FileName;     // UTF-8, as the mail names it; empty when none
  std::string Content;      // decoded bytes as they came: what a saved file holds
  bool IsText = false;      // text/plain
  std::string Text;         // a text/plain part's content in the code page
};
// The leaf parts of a MIME message in order. Never fails: what GMime cannot
// make sense of gives fewer parts.
std::vector<TMailPart> MimeParts(std::string_view raw);

// "%.2d%.2d%.2d_%.2d%.2d%.2d" of year (two digits), month, day, hour, minute, second.
std::string FileTimeStamp(TDateTime when);

struct TMailSettings {
  TMailOptions Options;
  // Both as configured ("\" taken as "/"; a relative one lies in ProgramDir).
  std::string AttachDir;  // empty: ProgramDir
  std::string BodyDir;    // empty: no body files
  int32_t MaxSequence = 100;
  std::string AttachName;  // every attachment takes this name when set
  std::string ProgramDir;  // the channel directory, ending in "/"
};

// A directory of the configuration as a path ending in "/": "\" becomes
// "/", the code page's text becomes the file system's UTF-8, and a relative
// one lies in base (the channel directory).
std::string ConfiguredDirectory(std::string_view dir, const std::string& base);

class TMailProcessor {
 public:
  using THandOn = std::function<void(std::string_view text)>;

  TMailProcessor(TMailSettings settings, std::function<TDateTime()> now);

  // Hands on the texts of one message and saves its files. True when every
  // file that was to be written was written completely; failed files are
  // noted in failures (paths).
  bool Process(std::string_view raw, std::string_view uid, const THandOn& handOn,
               std::vector<std::string>& failures);

  const TMailSettings& Settings() const { return settings_; }
  int32_t Sequence() const { return sequence_; }

 private:
  bool SaveAttachment(const TMailPart& part, const std::string& subject, const std::string& stamp,
                      const THandOn& handOn, std::vector<std::string>& failures);
  bool SaveBody(std::string_view uid, std::string_view separator, std::string_view text,
                const std::string& stamp, std::vector<std::string>& failures);
  std::string NextSequenceName(const std::string& dir, const std::string& stem,
                               const std::string& ext);
  // Before the first file into dir: removes what a crash left of our own
  // temporary files there (RemoveStaleTaggedTemps).
  void SweepOnce(const std::string& dir);

  TMailSettings settings_;
  std::function<TDateTime()> now_;
  int32_t sequence_ = 0;
  std::set<std::string> swept_;
};

}  // namespace quorin
