// The test-line generator's lines: QUODEMO.TXT read into a list and handed
// out one by one, with "%d" and "%s" filled in. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/line.h"

namespace quorin {

inline constexpr const char* kTestLineFileName = "QUODEMO.TXT";

// Every "%d" becomes the record number and every "%s" the date and time;
// nothing else in the line is interpreted.
std::string FillTestLine(std::string_view line, int64_t recordNo, std::string_view dateTime);

// The generator's interval for Ctrl+Shift+digit: 1 -> 1000 ms, d = 2..9 ->
// 1000 / (4 d) rounded half to even; 0 for other digits.
int TestLineInterval(int digit);

class TTestLines {
 public:
  explicit TTestLines(std::string fileName) : fileName_(std::move(fileName)) {}

  // Replaces the list with the file's lines when the file exists. False with
  // a message when it exists but cannot be read; the list is then kept.
  bool Load(std::string& errorText);
  // Whether the file exists and can be read, with the reason when not.
  bool Check(std::string& errorText) const;

  // The next line to generate; advances and wraps the index. Without a line
  // at the index the missing-file line, after which the file is read again.
  std::string Next(TRecordNumber recordNo, const std::string& dateTime);

  const std::string& FileName() const { return fileName_; }
  const std::vector<std::string>& Lines() const { return lines_; }
  std::size_t Index() const { return index_; }

 private:
  std::string fileName_;
  std::vector<std::string> lines_;
  std::size_t index_ = 0;
};

}  // namespace quorin
