/*
 * Keeps word explanations in two parallel vectors, the upper-cased words and their information,
 * and finds a word by a linear search that ignores letter case. Load checks the file's size, reads
 * it and passes the text to LoadFromText. LoadFromText takes leading Separator lines, then splits
 * each data line into a word and information fields joined by CR LF. WordAtColumn finds the
 * blank-delimited word under a column.
 */
#include "reader/wordinfo.h"

#include "common/fileio.h"
#include "common/files.h"
#include "common/text.h"
#include "common/utils.h"

namespace quorin {

namespace {
constexpr int kLastInfoField = 11;
}

// Only the text before the first '=' names the key. An empty value keeps the current separator but
// still counts as a header line.
bool TWordInfo::ParseSeparatorLine(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || UpperCase(Trim(line.substr(0, eq))) != "SEPARATOR")
    return false;
  const std::string value = Trim(line.substr(eq + 1));
  if (!value.empty()) separator_ = value[0];
  return true;
}

bool TWordInfo::Load(const std::string& path, char defaultSeparator) {
  Clear();
  separator_ = defaultSeparator;
  // An empty path or a negative size from the query gives false before any read.
  const int64_t size = path.empty() ? -1 : FileSizeOfName(path);
  if (size < 0 || size > kMaxFileBytes) return false;
  std::string data, errorText;
  if (!ReadWholeFile(path, data, errorText)) return false;
  return LoadFromText(data, defaultSeparator);
}

bool TWordInfo::LoadFromText(std::string_view text, char defaultSeparator) {
  Clear();
  separator_ = defaultSeparator;
  bool header = true;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    from = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Separator lines count only before the first other line. After that, a "Separator=" line is
    // read as data.
    if (header && ParseSeparatorLine(line)) continue;
    header = false;
    const std::string word = NthField(line, 1, separator_);
    std::string information = NthField(line, 2, separator_);
    // A line counts when any of fields 2 to 11 has text. For example, "cat;;furry" gives the
    // information "\r\nfurry".
    bool any = !information.empty();
    for (int f = 3; f <= kLastInfoField; ++f) {
      const std::string field = NthField(line, f, separator_);
      if (field.empty()) continue;
      information += "\r\n" + field;
      any = true;
    }
    if (word.empty() || !any) continue;
    words_.push_back(UpperCase(word));
    informations_.push_back(std::move(information));
  }
  return Loaded();
}

// With duplicate words the first one loaded wins; on a miss, information is left unchanged.
bool TWordInfo::Lookup(std::string_view word, std::string& information) const {
  const std::string upper = UpperCase(word);
  for (std::size_t i = 0; i < words_.size(); ++i)
    if (words_[i] == upper) {
      information = informations_[i];
      return true;
    }
  return false;
}

void TWordInfo::Clear() {
  words_.clear();
  informations_.clear();
}

std::string WordAtColumn(std::string_view text, int column) {
  // Example: for text "ab cd" and column 4, start is 3 and stays 3, end is 5, and the result is
  // "cd".
  if (column < 1 || column > static_cast<int>(text.size()) || text[column - 1] == ' ') return {};
  std::size_t start = static_cast<std::size_t>(column - 1);
  while (start > 0 && text[start - 1] != ' ') --start;
  std::size_t end = text.find(' ', start);
  if (end == std::string_view::npos) end = text.size();
  return std::string(text.substr(start, end - start));
}

}  // namespace quorin
