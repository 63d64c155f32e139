// Word information of a channel: WORDINFO.TXT explains words; the reader
// shows the explanation of the word under the mouse. The file may start
// with lines "Separator=<c>"; each data line is word, information and up to
// nine more information lines, split at the separator. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorin {

class TWordInfo {
 public:
  // Files larger than this are not read: no word information.
  static constexpr int64_t kMaxFileBytes = 16 * 1024 * 1024;

  // Reads the file; true when at least one word was loaded. A missing,
  // unreadable, oversized or empty file gives no word information.
  bool Load(const std::string& path, char defaultSeparator = ';');
  // Reads the text of such a file.
  bool LoadFromText(std::string_view text, char defaultSeparator = ';');
  // The first entry whose word equals word ignoring letter case.
  bool Lookup(std::string_view word, std::string& information) const;
  void Clear();
  bool Loaded() const { return !words_.empty(); }
  std::size_t Count() const { return words_.size(); }

 private:
  bool ParseSeparatorLine(std::string_view line);

  char separator_ = ';';
  std::vector<std::string> words_;  // upper-cased for the look-up
  std::vector<std::string> informations_;
};

// The word under character column (1-based) of a text: blanks alone
// separate words; "" when the column holds a blank or lies outside.
std::string WordAtColumn(std::string_view text, int column);

}  // namespace quorin
