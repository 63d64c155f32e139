// What the action editors do to the rules, apart from the widgets: the grid
// cells to a rule's search texts (checked before they replace anything), the
// word-file escapes the grid's menu writes, and the job list of one rule,
// edited so that Cancel gives back the list as it was.
//
// Thread: user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

class TActionColor;
class TActionFilter;
class TFilterRegistry;

// Grid columns of "Action setup".
enum TActionColumn : int {
  acNo = 0,
  acUse = 1,
  acSearch1 = 2,
  acOper = 3,
  acSearch2 = 4,
  acFont = 5,
  acBack = 6,
  acBlink = 7,
  acExample = 8,
  acActions = 9
};

// The longest text a paste puts into a cell.
inline constexpr size_t kMaxPasteLength = 999;

// False, with a message for the user, when the rule number is no colour group 1..255.
bool CheckColorGroup(int ruleNo, std::string& errorText);

// False, with a message for the user, when the search text cannot be used
// as typed: an escape without its closing ";" (it would be taken as plain
// characters), a word-file escape that names no file, or a word file that
// is missing, cannot be read or names itself (directly or through the files
// it names).
bool CheckSearchText(std::string_view text, const std::string& dataDir, std::string& errorText);

// Puts a typed search text (column acSearch1 or acSearch2) into rule ruleNo
// and rebuilds the rules. A text that CheckSearchText refuses changes
// nothing: the rule as it was stays in force.
bool SetSearchText(TActionFilter& filter, int ruleNo, int column, const std::string& text,
                   std::string& errorText);
std::string SearchText(const TActionColor& rule, int column);

// "\ORFILE <name>;" and its kin for kinds 1..4.
std::string WordFileEscape(uint8_t kind, const std::string& fileName);
// The file "Create new" makes: <dataDir>QUOW<column><rule>.TXT.
std::string NewWordFileName(const std::string& dataDir, int column, int ruleNo);
// The same file name under another kind; false when the text names no file.
bool ChangeWordFileKind(std::string_view search, uint8_t kind, std::string& changed);
// What a cell shows: "ORfile:" and its kin with the file name without its
// directory, nothing for a database key, else the text itself. fileKind
// tells which of the three it was (the kind, 0 for plain text).
std::string SearchCellCaption(std::string_view search, uint8_t& kind);
// Clipboard text as a cell takes it: cut at the first CR or LF, at most
// kMaxPasteLength characters.
std::string PastedCellText(std::string_view clipboard);
// Or -> And -> AndNot -> Or; anything else becomes Or.
uint8_t NextOperand(uint8_t operand);

// "Action details" on the job list of one rule. Every change goes into the
// live list at once (lines see it); Cancel puts back the list as it was when
// the edit began, with every job's settings.
class TJobListEdit {
 public:
  explicit TJobListEdit(TActionColor& rule);

  // The display names of every class the list may hold, in registry order.
  static std::vector<std::string> AvailableNames(const TFilterRegistry& registry);
  std::vector<std::string> Names() const;

  // Creates the class by display name and appends it; false, with the
  // reason, when the class is unknown or not built into this program.
  bool Add(std::string_view displayName, std::string& errorText);
  // Index checks are the caller's: an index outside the list does nothing.
  void Delete(int index);
  void DeleteAll();
  bool MoveUp(int index);
  bool MoveDown(int index);
  void Cancel();

  TActionColor& Rule() const { return rule_; }

 private:
  TActionColor& rule_;
  pugi::xml_document snapshot_;
};

}  // namespace quorin
