/*
 * Checks and edits behind the action editors. A search text is checked before it replaces a rule's
 * text: first for an unclosed escape, then, for word-file escapes, by following the named file and
 * every file its words name, looking for loops and unreadable files. Word-file escapes are built,
 * renamed and captioned by compiling the text with CompilePattern and reading back its kind and
 * mask. TJobListEdit changes one rule's job list in place and keeps an XML snapshot, taken at
 * construction, that Cancel reloads.
 */
#include "writer/actions/ruleedit.h"

#include <set>

#include "writer/actions/actionfilter.h"
#include "writer/filters/filterarr.h"
#include "writer/lx/search_pattern.h"

namespace quorin {
namespace {

// Both tables are indexed directly by a word-file kind; entry 0 only fills the slot below the
// first file kind.
const char* const kEscapeWords[] = {"", "ORFILE", "ANDFILE", "NORFILE", "NANDFILE"};
const char* const kCaptionWords[] = {"", "ORfile:", "ANDfile:", "NORfile:", "NANDfile:"};

bool IsWordFileKind(uint8_t kind) {
  return kind >= pkOrFile && kind <= pkNandFile;
}

// Whether the text ends inside an escape, walked as the compiler walks it.
bool EndsInEscape(std::string_view text) {
  // A backslash opens an escape and the next ';' closes it; a backslash met inside an escape opens
  // nothing more. "a\X;b" ends outside an escape, "a\X" inside.
  bool inEscape = false;
  for (const char c : text) {
    if (inEscape) {
      if (c == ';') inEscape = false;
    } else if (c == '\\') {
      inEscape = true;
    }
  }
  return inEscape;
}

// Follows a word file and the files its words name. chain holds the files
// being read above this one (a file met again there names itself); done the
// files already found sound, so a file named from many places is read once.
bool CheckWordFile(const std::string& fileName, TWordFiles& files, std::vector<std::string>& chain,
                   std::set<std::string>& done, std::string& errorText) {
  // Loops are found by comparing full paths, so one file reached under two spellings is still
  // recognised.
  const std::string path = files.FullName(fileName);
  for (const std::string& above : chain)
    if (above == path) {
      // When the loop passes through another file, that file is named. If A names B and B names A,
      // the chain is [A, B] when A comes up again, so the message reads "A names itself through
      // B".
      errorText = "The word file " + path + " names itself" +
                  (chain.back() == path ? std::string() : " through " + chain.back()) +
                  ": its words would be loaded without end.";
      return false;
    }
  // Checked after the chain, so a loop is reported even when the file was already found sound
  // elsewhere.
  if (done.count(path)) return true;
  const auto words = files.Words(fileName);
  if (!words) {
    errorText = "The word file " + path + " is missing or cannot be read.";
    return false;
  }
  // The path stays on the chain while its words are followed. On failure it is not popped, but the
  // caller gives up the chain at once.
  chain.push_back(path);
  for (const std::string& word : *words) {
    const TCompiledPattern p = CompilePattern(word);
    // Plain words are skipped here, and so are file escapes with an empty name, unlike at the top
    // level in CheckSearchText.
    if (!IsWordFileKind(p.Kind) || p.Mask.empty()) continue;
    if (!CheckWordFile(p.Mask, files, chain, done, errorText)) return false;
  }
  chain.pop_back();
  done.insert(path);
  return true;
}

}  // namespace

bool CheckColorGroup(int ruleNo, std::string& errorText) {
  if (ruleNo >= 1 && ruleNo <= TActionFilter::kMaxRules) return true;
  errorText = "Color group " + std::to_string(ruleNo) + " does not exist: groups are 1 to 255.";
  return false;
}

// The escape check comes before compiling: an unclosed escape would otherwise compile as plain
// characters and pass.
bool CheckSearchText(std::string_view text, const std::string& dataDir, std::string& errorText) {
  if (EndsInEscape(text)) {
    errorText =
        "The search text \"" + std::string(text) + "\" has a \"\\\" without its closing \";\".";
    return false;
  }
  const TCompiledPattern p = CompilePattern(text);
  if (!IsWordFileKind(p.Kind)) return true;
  if (p.Mask.empty()) {
    errorText = "The search text \"" + std::string(text) + "\" names no word file.";
    return false;
  }
  // Each check starts with an empty chain and no files known to be sound.
  TWordFiles files(dataDir);
  std::vector<std::string> chain;
  std::set<std::string> done;
  return CheckWordFile(p.Mask, files, chain, done, errorText);
}

// Any column other than acSearch2, valid or not, reads Search1.
std::string SearchText(const TActionColor& rule, int column) {
  return column == acSearch2 ? rule.Search2 : rule.Search1;
}

bool SetSearchText(TActionFilter& filter, int ruleNo, int column, const std::string& text,
                   std::string& errorText) {
  if (!CheckColorGroup(ruleNo, errorText)) return false;
  if (column != acSearch1 && column != acSearch2) {
    errorText = "Column " + std::to_string(column) + " holds no search text.";
    return false;
  }
  TActionColor* rule = filter.EnsureRule(ruleNo);
  // A text equal to the stored one succeeds without checking or rebuilding, even if its word file
  // has since gone.
  if (SearchText(*rule, column) == text) return true;
  // The check runs before the assignment, so a refused text leaves the rule and the built rules as
  // they were.
  if (!CheckSearchText(text, filter.Context().DataDir, errorText)) return false;
  (column == acSearch1 ? rule->Search1 : rule->Search2) = text;
  filter.RebuildAll();
  return true;
}

std::string WordFileEscape(uint8_t kind, const std::string& fileName) {
  // Kinds outside the file range are written with the pkOrFile word. The result has the form
  // "\<word> <name>;".
  if (!IsWordFileKind(kind)) kind = pkOrFile;
  return std::string("\\") + kEscapeWords[kind] + " " + fileName + ";";
}

std::string NewWordFileName(const std::string& dataDir, int column, int ruleNo) {
  // The column and rule number are joined without a separator: data directory "D/", column 2 and
  // rule 17 give "D/QUOW217.TXT".
  return dataDir + "QUOW" + std::to_string(column) + std::to_string(ruleNo) + ".TXT";
}

bool ChangeWordFileKind(std::string_view search, uint8_t kind, std::string& changed) {
  const TCompiledPattern p = CompilePattern(search);
  if (!IsWordFileKind(p.Kind)) return false;
  // Only the escape word changes; the file name is kept from the compiled mask. Texts that are not
  // file escapes leave changed untouched.
  changed = WordFileEscape(kind, p.Mask);
  return true;
}

std::string SearchCellCaption(std::string_view search, uint8_t& kind) {
  const TCompiledPattern p = CompilePattern(search);
  // kind is set for every text, so the caller learns which of the three captions was chosen.
  kind = p.Kind;
  if (p.Kind == pkLX) return "";
  if (!IsWordFileKind(p.Kind)) return std::string(search);
  // Strips everything up to the last slash or backslash: "C:\data\W.TXT" shows as the caption word
  // followed by "W.TXT".
  const size_t slash = p.Mask.find_last_of("/\\");
  return kCaptionWords[p.Kind] + (slash == std::string::npos ? p.Mask : p.Mask.substr(slash + 1));
}

std::string PastedCellText(std::string_view clipboard) {
  // With no CR or LF, end is npos and the whole clipboard is kept; "abc\r\ndef" gives "abc".
  const size_t end = clipboard.find_first_of("\r\n");
  std::string_view line = clipboard.substr(0, end);
  return std::string(line.substr(0, kMaxPasteLength));
}

uint8_t NextOperand(uint8_t operand) {
  switch (operand) {
    case opOr:
      return opAnd;
    case opAnd:
      return opAndNot;
    default:
      return opOr;
  }
}

// The snapshot is taken once, when the edit begins, so Cancel always returns to that state however
// often it is called.
TJobListEdit::TJobListEdit(TActionColor& rule) : rule_(rule) {
  rule_.Jobs.SaveToXml(snapshot_.append_child("Actions"));
}

std::vector<std::string> TJobListEdit::AvailableNames(const TFilterRegistry& registry) {
  std::vector<std::string> names;
  // Only registry entries marked as actions are offered.
  for (int i = 0; i < registry.Count(); ++i)
    if (registry.Entry(i).IsAction) names.push_back(registry.Entry(i).Name);
  return names;
}

std::vector<std::string> TJobListEdit::Names() const {
  std::vector<std::string> names;
  for (int i = 0; i < rule_.Jobs.Count(); ++i) names.push_back(rule_.Jobs.Items(i)->DisplayName());
  return names;
}

bool TJobListEdit::Add(std::string_view displayName, std::string& errorText) {
  // The registry comes from the context of the rule's owner. A rule without an owner, or an owner
  // without a registry, gets the same message as an unknown name.
  const TFilterRegistry* registry = rule_.Owner ? rule_.Owner->Context().Registry : nullptr;
  std::unique_ptr<TFilter> job = registry ? registry->CreateFilterByName(displayName) : nullptr;
  if (!job) {
    errorText = "The action \"" + std::string(displayName) + "\" is not built into this program.";
    return false;
  }
  rule_.Jobs.Add(std::move(job));
  return true;
}

void TJobListEdit::Delete(int index) {
  if (index >= 0 && index < rule_.Jobs.Count()) rule_.Jobs.Delete(index);
}

void TJobListEdit::DeleteAll() {
  rule_.Jobs.Clear();
}

bool TJobListEdit::MoveUp(int index) {
  // Index 0 cannot move up; false tells the caller nothing moved.
  if (index < 1 || index >= rule_.Jobs.Count()) return false;
  rule_.Jobs.Exchange(index, index - 1);
  return true;
}

bool TJobListEdit::MoveDown(int index) {
  // The last job cannot move down.
  if (index < 0 || index + 1 >= rule_.Jobs.Count()) return false;
  rule_.Jobs.Exchange(index, index + 1);
  return true;
}

void TJobListEdit::Cancel() {
  // Clears the list before reloading so no job added during the edit survives. Load notes are
  // dropped, and the list name is set back to "Actions".
  rule_.Jobs.Clear();
  std::string notes;
  rule_.Jobs.LoadFromXml(snapshot_.document_element(), notes);
  rule_.Jobs.Name = "Actions";
}

}  // namespace quorin
