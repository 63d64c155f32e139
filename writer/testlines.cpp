/*
 * Supplies demo lines from a text file. Load reads the file and splits it into lines; Next returns
 * the current line with %d replaced by the record number and %s by the date-time, then advances,
 * wrapping to the first line. For Load, a missing file is not an error, and the lines already held
 * stay. While no lines are held, Next returns a fixed demo text and tries Load again.
 * TestLineInterval turns a digit into a period in milliseconds.
 */
#include "writer/testlines.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "common/fileio.h"

namespace quorin {

std::string FillTestLine(std::string_view line, int64_t recordNo, std::string_view dateTime) {
  std::string out;
  out.reserve(line.size() + 24);
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Only %d and %s are replaced; any other '%', and a final '%', are copied unchanged, so
    // "n=%d%" with record 7 gives "n=7%".
    if (line[i] == '%' && i + 1 < line.size() && (line[i + 1] == 'd' || line[i + 1] == 's')) {
      if (line[i + 1] == 'd')
        out += std::to_string(recordNo);
      else
        out += dateTime;
      ++i;
    } else {
      out += line[i];
    }
  }
  return out;
}

int TestLineInterval(int digit) {
  if (digit == 1) return 1000;
  // Digit 1 gives 1000; digits 2..9 give 1000 / (4 × digit), rounded, so 3 gives 83.33, which
  // rounds to 83; any other digit gives 0.
  if (digit < 2 || digit > 9) return 0;
  // The default rounding mode rounds half to even (62.5 -> 62).
  return static_cast<int>(std::nearbyint(1000.0 / (4.0 * digit)));
}

namespace {

// The file's bytes; exists tells a missing file from an unreadable one.
bool ReadTestLineFile(const std::string& fileName, std::string& data, bool& exists,
                      std::string& errorText) {
  struct stat st;
  exists = ::stat(fileName.c_str(), &st) == 0;
  if (!exists) {
    errorText = "The test-line file " + fileName + " is missing: " + SystemErrorText(errno);
    return false;
  }
  std::string reason;
  // A directory or other non-regular file fails with an empty reason, so the message ends ": not a
  // file".
  if (!S_ISREG(st.st_mode) || !ReadWholeFile(fileName, data, reason)) {
    errorText = "The test-line file " + fileName + " cannot be read" +
                (reason.empty() ? std::string(": not a file") : ": " + reason);
    return false;
  }
  return true;
}

}  // namespace

bool TTestLines::Check(std::string& errorText) const {
  std::string data;
  bool exists = false;
  return ReadTestLineFile(fileName_, data, exists, errorText);
}

bool TTestLines::Load(std::string& errorText) {
  std::string data;
  bool exists = false;
  std::string reason;
  if (!ReadTestLineFile(fileName_, data, exists, reason)) {
    if (!exists) return true;
    errorText = reason;
    return false;
  }
  lines_.clear();
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find_first_of("\r\n", start);
    if (end == std::string::npos) end = data.size();
    lines_.push_back(data.substr(start, end - start));
    // CR LF, LF and a lone CR each end one line.
    if (end < data.size() && data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  // A reload with fewer lines could leave index_ past the end, so the index starts again at 0.
  if (index_ >= lines_.size()) index_ = 0;
  return true;
}

std::string TTestLines::Next(TRecordNumber recordNo, const std::string& dateTime) {
  std::string text;
  if (index_ < lines_.size()) {
    text = FillTestLine(lines_[index_], recordNo.Value, dateTime);
  } else {
    text = "QUORIN DEMO LINE Tagname  Description  PropertyText  Value " + dateTime + " (Missing " +
           kTestLineFileName + ")";
    std::string ignored;
    Load(ignored);
  }
  ++index_;
  // With no lines loaded, index_ becomes 1 and is reset to 0, so every call returns the demo text.
  if (index_ >= lines_.size()) index_ = 0;
  return text;
}

}  // namespace quorin
