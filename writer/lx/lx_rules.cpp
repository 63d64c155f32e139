/*
 * Property tables, the class registry, tree operations, line evaluation and the column routines
 * for Line Extractor rules. Each class returns a static table of TLXProperty records whose
 * accessor functions are template instances bound to one member, so readers and editors reach
 * fields by name as integers or strings. The caller sets the root's Line, and Evaluate then runs
 * top-down: each rule clears its Positions and Bools, copies its Line into every enabled child and
 * evaluates it, and the children push positions or booleans up to it. A TLXField combines these
 * into a value and adds it to its sentence, which passes all results to its group's
 * OnResultFields. Columns are 1-based, and 0 means not found.
 */
#include "writer/lx/lx_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include "common/convert.h"
#include "common/text.h"
#include "writer/lx/case_tables.h"

namespace quorin {
namespace {

// ---- property tables -------------------------------------------------------

constexpr std::string_view kBoolNames[] = {"False", "True"};
// An enumeration is stored as its index in its names array, so the order here must match the
// TLXFieldType values.
constexpr std::string_view kFieldTypeNames[] = {"lx_Value",   "lx_Tag",       "lx_Description",
                                                "lx_Unit",    "lx_EventType", "lx_PropertyText",
                                                "lx_IsAlarm", "lx_Unknown"};
constexpr std::string_view kDataTypeNames[] = {"lx_Str", "lx_Double", "lx_Integer", "lx_Char",
                                               "lx_Bool"};
constexpr std::string_view kBoolOpNames[] = {"lx_And", "lx_Or"};

// The static_cast assumes the rule is of class C. Properties() hands out each table only for its
// own class, which keeps that true. Bools and enumerations pass through int32_t as 0, 1 and so on.
template <class C, class T, T C::*M>
int32_t GetIntOf(const TLXRule& r) {
  return static_cast<int32_t>(static_cast<const C&>(r).*M);
}
template <class C, class T, T C::*M>
void SetIntOf(TLXRule& r, int32_t v) {
  static_cast<C&>(r).*M = static_cast<T>(v);
}
// Goes through unsigned char, so bytes of 128 and above read as 128 to 255, as CharProp's default
// and LXSetPropertyText store them.
template <class C, char C::*M>
int32_t GetCharOf(const TLXRule& r) {
  return static_cast<unsigned char>(static_cast<const C&>(r).*M);
}
template <class C, std::string C::*M>
const std::string& GetStrOf(const TLXRule& r) {
  return static_cast<const C&>(r).*M;
}
template <class C, std::string C::*M>
void SetStrOf(TLXRule& r, std::string_view v) {
  static_cast<C&>(r).*M = std::string(v);
}

// Record order: name, kind, enumeration names, has-default, default, integer get and set, string
// get and set. Integer, enumeration and character properties use the integer pair; strings use the
// string pair.
template <class C, int32_t C::*M>
constexpr TLXProperty IntProp(std::string_view name, bool hasDefault = false, int32_t def = 0) {
  return {name,
          TLXPropKind::Integer,
          {},
          hasDefault,
          def,
          &GetIntOf<C, int32_t, M>,
          &SetIntOf<C, int32_t, M>,
          nullptr,
          nullptr};
}
// An enumeration over False and True, so false is 0 and true is 1.
template <class C, bool C::*M>
constexpr TLXProperty BoolProp(std::string_view name, bool hasDefault = false, bool def = false) {
  return {name,
          TLXPropKind::Enumeration,
          kBoolNames,
          hasDefault,
          def ? 1 : 0,
          &GetIntOf<C, bool, M>,
          &SetIntOf<C, bool, M>,
          nullptr,
          nullptr};
}
// Never given a default, so the definition writer always writes it.
template <class C, class T, T C::*M>
constexpr TLXProperty EnumProp(std::string_view name, std::span<const std::string_view> names) {
  return {name,
          TLXPropKind::Enumeration,
          names,
          false,
          0,
          &GetIntOf<C, T, M>,
          &SetIntOf<C, T, M>,
          nullptr,
          nullptr};
}
template <class C, std::string C::*M>
constexpr TLXProperty StrProp(std::string_view name) {
  return {name,           TLXPropKind::String, {}, false, 0, nullptr, nullptr, &GetStrOf<C, M>,
          &SetStrOf<C, M>};
}
// Always has a default, so its line is written only when the character differs.
template <class C, char C::*M>
constexpr TLXProperty CharProp(std::string_view name, char def) {
  return {name,
          TLXPropKind::Char,
          {},
          true,
          static_cast<unsigned char>(def),
          &GetCharOf<C, M>,
          &SetIntOf<C, char, M>,
          nullptr,
          nullptr};
}

// Records shared by several class tables below.
constexpr TLXProperty kName = StrProp<TLXRule, &TLXRule::Name>("Name");
constexpr TLXProperty kDisabled = BoolProp<TLXRule, &TLXRule::Disabled>("Disabled");
constexpr TLXProperty kBoolOp =
    EnumProp<TLXRule, TLXBoolOps, &TLXRule::BoolOp>("BoolOp", kBoolOpNames);
constexpr TLXProperty kBoolInvert = BoolProp<TLXRule, &TLXRule::BoolInvert>("BoolInvert");

const TLXProperty kRuleProps[] = {kName, kDisabled};
const TLXProperty kFieldProps[] = {
    kName,
    kDisabled,
    EnumProp<TLXField, TLXFieldType, &TLXField::FieldType>("FieldType", kFieldTypeNames),
    EnumProp<TLXField, TLXDataType, &TLXField::DataType>("DataType", kDataTypeNames),
    kBoolOp,
    kBoolInvert,
    BoolProp<TLXField, &TLXField::SharpCut>("SharpCut")};
const TLXProperty kFunctionProps[] = {kName, kDisabled, kBoolOp, kBoolInvert};
const TLXProperty kBoolRule1Props[] = {
    kName,
    kDisabled,
    kBoolOp,
    kBoolInvert,
    StrProp<TLXBoolRule1, &TLXBoolRule1::Keyword>("Keyword"),
    BoolProp<TLXBoolRule1, &TLXBoolRule1::CaseSensitive>("CaseSensitive")};
// HasDefault on an integer does not stop its definition line; only enumerations and characters use
// it there.
const TLXProperty kPosRule1Props[] = {
    kName, kDisabled, kBoolOp, kBoolInvert,
    IntProp<TLXPosRule1, &TLXPosRule1::Position>("Position", true, 1)};
const TLXProperty kPosRuleStrProps[] = {
    kName,
    kDisabled,
    kBoolOp,
    kBoolInvert,
    StrProp<TLXPosRuleStr, &TLXPosRuleStr::Keyword>("Keyword"),
    BoolProp<TLXPosRuleStr, &TLXPosRuleStr::CaseSensitive>("CaseSensitive"),
    IntProp<TLXPosRuleStr, &TLXPosRuleStr::Offset>("Offset"),
    BoolProp<TLXPosRuleStr, &TLXPosRuleStr::FromRight>("FromRight"),
    IntProp<TLXPosRuleStr, &TLXPosRuleStr::WordNo>("WordNo", true, 1)};
const TLXProperty kPosRuleBlockProps[] = {
    kName,
    kDisabled,
    kBoolOp,
    kBoolInvert,
    IntProp<TLXPosRuleBlock, &TLXPosRuleBlock::BlockNo>("BlockNo", true, 1),
    IntProp<TLXPosRuleBlock, &TLXPosRuleBlock::BlockCount>("BlockCount", true, 1),
    CharProp<TLXPosRuleBlock, &TLXPosRuleBlock::Separator>("Separator", ',')};
const TLXProperty kPosRuleWordNoProps[] = {
    kName,
    kDisabled,
    kBoolOp,
    kBoolInvert,
    IntProp<TLXPosRuleWordNo, &TLXPosRuleWordNo::WordNo>("WordNo", true, 1),
    BoolProp<TLXPosRuleWordNo, &TLXPosRuleWordNo::FromRight>("FromRight", true, false),
    IntProp<TLXPosRuleWordNo, &TLXPosRuleWordNo::Offset>("Offset", true, 0)};

// ---- class table -----------------------------------------------------------

template <class T>
std::unique_ptr<TLXRule> Make() {
  return std::make_unique<T>();
}

// FindLXRuleClass matches the first text of each entry, ignoring case; the last member creates an
// object of that class.
const TLXRuleRec kRuleClasses[] = {
    {"TLXSentence", "Grouping object for one or more field definitions.", "", false, false,
     &Make<TLXSentence>},
    {"TLXPosRule1", "Declare the excact column of the field.", "Position", true, false,
     &Make<TLXPosRule1>},
    {"TLXPosRuleStr", "Keyword gives field position (+options)", "StrPos", true, false,
     &Make<TLXPosRuleStr>},
    {"TLXPosRuleBlock", "Returns string block number", "BlockNo", true, false,
     &Make<TLXPosRuleBlock>},
    {"TLXPosRuleWordNo", "Returns word number position + offset", "WordNo", true, false,
     &Make<TLXPosRuleWordNo>},
    {"TLXBoolRule1", "A certain word must exist.", "True/False", false, true, &Make<TLXBoolRule1>},
    {"TLXGroup", "", "", false, false, &Make<TLXGroup>},
    {"TLXField", "", "", false, false, &Make<TLXField>},
};

// CRLF goes between lines, with none after the last; an empty entry gives a blank line.
std::string JoinLines(std::initializer_list<std::string_view> lines) {
  std::string out;
  bool first = true;
  for (std::string_view l : lines) {
    if (!first) out += CRLF;
    out += l;
    first = false;
  }
  return out;
}

// Takes a 1-based column that must lie in 1..size. Only ' ' counts here, so the word routines
// built on it treat tabs as word characters, while WordPos treats tabs as separators.
bool IsBlank(std::string_view s, int64_t p) {
  return s[static_cast<std::size_t>(p - 1)] == ' ';
}
bool IsWordSeparator(char c) {
  return c == ' ' || c == '\t';
}

// Each table is indexed by the unsigned byte, covering all 256 values.
void InPlaceUpper(std::string& s) {
  const auto& t = lx_detail::UpperTable();
  for (char& c : s) c = t[static_cast<unsigned char>(c)];
}
void InPlaceLower(std::string& s) {
  const auto& t = lx_detail::LowerTable();
  for (char& c : s) c = t[static_cast<unsigned char>(c)];
}

// The position of a found keyword or word moved by an offset, when it still
// lies on or after the first column.
void PushShifted(TLXRule* parent, int64_t p, int32_t offset) {
  // With p = 5, an offset of -3 pushes 2, while an offset of -5 would give 0 and pushes nothing.
  if (p > 0 && p + offset > 0 && parent) parent->PushPosition(p + offset);
}

}  // namespace

std::string_view FieldTypeName(TLXFieldType type) {
  static constexpr std::string_view names[] = {
      "Value", "Tag", "Description", "Unit", "EventType", "PropertyText", "IsAlarm", "Unknown"};
  const auto i = static_cast<int32_t>(type);
  // Names lack the "lx_" prefix used in definition lines; a value outside the range gets a fixed
  // text.
  if (i < 0 || i >= static_cast<int32_t>(std::size(names))) return "Illegal field type";
  return names[i];
}

// ---- properties --------------------------------------------------------------

std::string LXPropertyText(const TLXRule& rule, const TLXProperty& prop) {
  switch (prop.Kind) {
    case TLXPropKind::Integer:
      return std::to_string(prop.GetInt(rule));
    case TLXPropKind::Enumeration: {
      const int32_t v = prop.GetInt(rule);
      // A stored index without a name is shown as its number.
      if (v >= 0 && static_cast<std::size_t>(v) < prop.EnumNames.size())
        return std::string(prop.EnumNames[static_cast<std::size_t>(v)]);
      return std::to_string(v);
    }
    case TLXPropKind::String:
      return prop.GetStr(rule);
    case TLXPropKind::Char:
      return std::string(1, static_cast<char>(prop.GetInt(rule)));
  }
  return {};
}

bool LXSetPropertyText(TLXRule& rule, const TLXProperty& prop, std::string_view text,
                       std::string& errorText) {
  switch (prop.Kind) {
    case TLXPropKind::Integer: {
      int32_t v = 0;
      // StrToIntMsg fills errorText on failure, and the property is left unchanged.
      if (!StrToIntMsg(text, v, "", errorText)) return false;
      prop.SetInt(rule, v);
      return true;
    }
    case TLXPropKind::Enumeration:
      // Names match ignoring case, and the index is stored; "TRUE" sets a bool property to 1.
      for (std::size_t i = 0; i < prop.EnumNames.size(); ++i) {
        if (SameTextNoCase(prop.EnumNames[i], text)) {
          prop.SetInt(rule, static_cast<int32_t>(i));
          return true;
        }
      }
      errorText = "'" + std::string(text) + "' is not a value of " + std::string(prop.Name) + ".";
      return false;
    case TLXPropKind::String:
      prop.SetStr(rule, text);
      return true;
    case TLXPropKind::Char:
      // Exactly one byte is required: an empty text or "ab" fails.
      if (text.size() != 1) {
        errorText = std::string(prop.Name) + " must be exactly one character.";
        return false;
      }
      prop.SetInt(rule, static_cast<unsigned char>(text[0]));
      return true;
  }
  return false;
}

const TLXProperty* FindLXProperty(const TLXRule& rule, std::string_view name) {
  // The first name matching while ignoring case wins.
  for (const TLXProperty& p : rule.Properties())
    if (SameTextNoCase(p.Name, name)) return &p;
  return nullptr;
}

std::span<const TLXProperty> TLXRule::Properties() const {
  // A base rule exposes only Name and Disabled; each subclass overrides this with its own table.
  return kRuleProps;
}
std::span<const TLXProperty> TLXField::Properties() const {
  return kFieldProps;
}
std::span<const TLXProperty> TLXFunctionRule::Properties() const {
  return kFunctionProps;
}
std::span<const TLXProperty> TLXBoolRule1::Properties() const {
  return kBoolRule1Props;
}
std::span<const TLXProperty> TLXPosRule1::Properties() const {
  return kPosRule1Props;
}
std::span<const TLXProperty> TLXPosRuleStr::Properties() const {
  return kPosRuleStrProps;
}
std::span<const TLXProperty> TLXPosRuleBlock::Properties() const {
  return kPosRuleBlockProps;
}
std::span<const TLXProperty> TLXPosRuleWordNo::Properties() const {
  return kPosRuleWordNoProps;
}

// ---- tree --------------------------------------------------------------------

void TLXRule::AddChild(std::unique_ptr<TLXRule> child) {
  // Parent is set before the move, so the child can reach its parent while it is held in Children.
  child->Parent = this;
  Children.push_back(std::move(child));
}

void TLXRule::DeleteChild(std::string_view name) {
  // Only the first child matching while ignoring case is removed.
  auto it = std::find_if(Children.begin(), Children.end(),
                         [&](const auto& c) { return SameTextNoCase(c->Name, name); });
  if (it != Children.end()) Children.erase(it);
}

TLXRule* TLXRule::FindChild(std::string_view name) const {
  for (const auto& c : Children)
    if (SameTextNoCase(c->Name, name)) return c.get();
  return nullptr;
}

void TLXRule::PushPosition(int64_t p) {
  // A disabled rule drops what its children push, as does PushBool below.
  if (!Disabled) Positions.push_back(p);
}

void TLXRule::PushBool(bool b) {
  if (!Disabled) Bools.push_back(b);
}

bool TLXRule::CombineBools() const {
  // FindsNothing makes the rule fail. With no booleans the rule passes, and BoolInvert is not
  // applied then. lx_And starts from true and lx_Or from false: {true, false} gives false under
  // And and true under Or, before inversion.
  if (FindsNothing) return false;
  if (Bools.empty()) return true;
  const bool isAnd = BoolOp == TLXBoolOps::lx_And;
  bool r = isAnd;
  for (bool b : Bools) r = isAnd ? (r && b) : (r || b);
  return BoolInvert ? !r : r;
}

std::string UniqueChildName(const TLXRule& rule, std::string_view base) {
  std::unordered_set<std::string> taken;
  // Names are compared upper-cased: with field1 and FIELD2 taken, base "Field" gives Field3, in
  // the base's own spelling.
  for (const auto& c : rule.Children) taken.insert(UpperCase(c->Name));
  const std::string upperBase = UpperCase(base);
  for (int i = 1; i <= 9999; ++i) {
    const std::string number = std::to_string(i);
    if (!taken.contains(upperBase + number)) return std::string(base) + number;
  }
  return {};
}

std::span<const TLXRuleRec> LXRuleClasses() {
  return kRuleClasses;
}

const TLXRuleRec* FindLXRuleClass(std::string_view name) {
  for (const TLXRuleRec& r : kRuleClasses)
    if (SameTextNoCase(r.RuleClass, name)) return &r;
  return nullptr;
}

// ---- evaluation ----------------------------------------------------------------

void TLXRule::Evaluate() {
  // Cleared first so nothing carries over from the previous line; a disabled rule or one that
  // finds nothing stays empty.
  Positions.clear();
  Bools.clear();
  if (Disabled || FindsNothing) return;
  for (const auto& child : Children) {
    if (child->Disabled) continue;
    // Each child gets its own copy, so a rule that folds the case of its Line leaves its parent
    // and siblings untouched.
    child->Line = Line;
    child->Evaluate();
  }
}

std::string TLXRule::HelpText() const {
  return JoinLines({"Line Extractor help", "", "There is no help associated with this object."});
}

void TLXSentence::Evaluate() {
  // Cleared before the fields run, since they append through AddResult during TLXRule::Evaluate.
  Results.clear();
  TLXRule::Evaluate();
  if (Results.empty()) return;
  // A sentence that does not stand directly under the group has no one to tell.
  auto* group = dynamic_cast<TLXGroup*>(Parent);
  if (group && group->OnResultFields) group->OnResultFields(Results);
}

void TLXField::Evaluate() {
  TLXRule::Evaluate();
  std::string value;
  // Children run first and push positions and booleans; without any position no result is added.
  if (CombineBools() && GetValue(value)) AddResult(std::move(value));
}

bool TLXField::GetValue(std::string& value) const {
  if (Positions.empty()) return false;
  // One position gives a word or a character; with more, only the first two are used.
  if (Positions.size() == 1)
    value = ValueFromOnePosition(Positions[0]);
  else
    value = ValueFromTwoPositions(Positions[0], Positions[1]);
  return true;
}

std::string TLXField::ValueFromOnePosition(int64_t p) const {
  // SharpCut takes the single character at column p, with p below 1 read as 1. Otherwise the word
  // at or after p is taken, or an empty text when there is none.
  if (SharpCut) {
    p = std::max<int64_t>(p, 1);
    if (p > static_cast<int64_t>(Line.size())) return {};
    return std::string(1, Line[static_cast<std::size_t>(p - 1)]);
  }
  std::string word;
  WordAtPos(Line, p, word);
  return word;
}

std::string TLXField::ValueFromTwoPositions(int64_t a, int64_t b) const {
  // The order of the two columns does not matter. With SharpCut on "ABCDEFG", (5, 2) becomes 2..5
  // and gives "BCDE", cut at the line end. Otherwise TextBetween widens the span to whole words.
  a = std::max<int64_t>(a, 1);
  b = std::max<int64_t>(b, 1);
  if (a > b) std::swap(a, b);
  if (SharpCut) {
    const auto len = static_cast<int64_t>(Line.size());
    if (a > len) return {};
    b = std::min(b, len);
    return Line.substr(static_cast<std::size_t>(a - 1), static_cast<std::size_t>(b - a + 1));
  }
  std::string text;
  TextBetween(Line, a, b, text);
  return text;
}

void TLXField::AddResult(std::string text) {
  // Only a field directly under a sentence has a place for its result.
  auto* sentence = dynamic_cast<TLXSentence*>(Parent);
  // A field that does not sit directly under a sentence drops its value without notice.
  if (!sentence) return;
  TLXFieldResult r;
  r.SentenceName = sentence->Name;
  r.FieldName = Name;
  r.RawValue = std::move(text);
  r.FieldType = FieldType;
  r.DataType = DataType;
  r.TrimmedValue = Trim(r.RawValue);
  // Conversions read the untrimmed RawValue, and only the member for DataType is set.
  switch (DataType) {
    case TLXDataType::lx_Double:
      r.AsDouble = LXTextToDouble(r.RawValue);
      break;
    case TLXDataType::lx_Integer:
      r.AsInteger = LXTextToInteger(r.RawValue);
      break;
    case TLXDataType::lx_Char:
      r.AsChar = LXTextToChar(r.RawValue);
      break;
    case TLXDataType::lx_Bool:
      r.AsBool = LXTextToBool(r.RawValue);
      break;
    case TLXDataType::lx_Str:
      break;
  }
  sentence->Results.push_back(std::move(r));
}

void TLXBoolRule1::Evaluate() {
  TLXRule::Evaluate();
  // The verdict is pushed even when the rule's own booleans fail, then as false; an empty keyword
  // is found in any line.
  bool verdict = false;
  if (CombineBools()) {
    if (CaseSensitive) {
      verdict = Keyword.empty() || Line.find(Keyword) != std::string::npos;
    } else {
      // Only this rule's copy of Line is upper-cased, through the same table as the keyword.
      InPlaceUpper(Line);
      foldedKeyword_ = Keyword;
      InPlaceUpper(foldedKeyword_);
      verdict = foldedKeyword_.empty() || Line.find(foldedKeyword_) != std::string::npos;
    }
  }
  if (Parent) Parent->PushBool(verdict);
}

std::string TLXBoolRule1::HelpText() const {
  return JoinLines({"BoolRule1:", "", "Returns TRUE or FALSE based on whether it finds a keyword.",
                    "KEYWORD: The keyword to search for in the lines.", "",
                    "CASE SENSITIVE: Denotes if the keyword search is to regard the mix of small "
                    "or capital letters."});
}

void TLXPosRule1::Evaluate() {
  TLXRule::Evaluate();
  // The column is pushed as set, without a check against the line's length.
  if (CombineBools() && Parent) Parent->PushPosition(Position);
}

std::string TLXPosRule1::HelpText() const {
  return JoinLines({"PosRule1:", "",
                    "Declares the excact character position in the lines this field is found."});
}

void TLXPosRuleStr::Evaluate() {
  TLXRule::Evaluate();
  if (Keyword.empty() || !CombineBools()) return;
  int64_t p;
  if (CaseSensitive) {
    // WordNo picks the n-th occurrence, counting overlaps: "ab" in "xabab" with WordNo 2 gives 4,
    // and Offset 1 makes that 5. Case folding here uses the lower-case table.
    p = FromRight ? FindNthFromRight(Keyword, Line, WordNo) : FindNth(Keyword, Line, WordNo);
  } else {
    InPlaceLower(Line);
    foldedKeyword_ = Keyword;
    InPlaceLower(foldedKeyword_);
    p = FromRight ? FindNthFromRight(foldedKeyword_, Line, WordNo)
                  : FindNth(foldedKeyword_, Line, WordNo);
  }
  PushShifted(Parent, p, Offset);
}

std::string TLXPosRuleStr::HelpText() const {
  return JoinLines(
      {"PosRuleStr", "", "Declares the position of a field based on various properties.", "",
       "KEYWORD: If the keyword is found in the line, we first use theposition of the first "
       "character in the word.",
       "",
       "CASE SENSITIVE: Denotes if the keyword search is to regard the mix of small or capital "
       "letters.",
       "",
       "FROM RIGHT: Denotes if the keyword should be search from the right. If not, the search "
       "begins from left.",
       "",
       "OFFSET: Denotes how many characters left (negative number) or right (positive number) "
       "from the startposition of the keyword we want to declare our position."});
}

void TLXPosRuleBlock::Evaluate() {
  TLXRule::Evaluate();
  if (!CombineBools()) return;
  const auto len = static_cast<int64_t>(Line.size());
  // "last" is the block number just past the wanted range. For "a,bb,c" with ',', BlockNo 2 and
  // BlockCount 1, start becomes 3 and end becomes 4 (the separator before block 3, minus one),
  // giving "bb". start stays 0 when the line has fewer blocks, and end stays len+1 when the range
  // runs to the line end. Both are pushed in every case.
  const int64_t last = static_cast<int64_t>(BlockNo) + BlockCount;
  int64_t start = 0, end = len + 1, counter = 1;
  for (int64_t k = 1; k <= len; ++k) {
    if (counter == BlockNo && start == 0) start = k;
    if (Line[static_cast<std::size_t>(k - 1)] == Separator) {
      ++counter;
      if (counter == last) end = k - 1;
    }
  }
  if (Parent) {
    Parent->PushPosition(start);
    Parent->PushPosition(end);
  }
}

std::string TLXPosRuleBlock::HelpText() const {
  return JoinLines({"PosRuleBlock", "",
                    "Returns a string block by giving it's block number counting from left. "
                    "Blocks are separated by a separator character."});
}

void TLXPosRuleWordNo::Evaluate() {
  TLXRule::Evaluate();
  if (!CombineBools()) return;
  // A word not found gives 0, which PushShifted does not push.
  PushShifted(Parent, FromRight ? WordPosFromRight(Line, WordNo) : WordPos(Line, WordNo), Offset);
}

std::string TLXPosRuleWordNo::HelpText() const {
  return JoinLines({"PosRuleWordNo", "",
                    "Declares the word number either from left (default) or right.", "",
                    "WordNo:    Word number to search for.", "",
                    "FromRight: FALSE means search from left, TRUE, search from right",
                    "Offset:    Offset (+/-) in characters from first character in            "
                    "given word to return."});
}

// ---- text routines ---------------------------------------------------------------

bool FindWordStart(std::string_view s, int64_t p, bool forward, int64_t& start) {
  // p is clamped to at least 1. On a word, the start of that word is returned. On a blank,
  // "forward" skips to the next word, failing if only blanks follow, and "backward" goes to the
  // start of the previous word. In "ab  cd", p = 3 gives 5 forward and 1 backward.
  const auto len = static_cast<int64_t>(s.size());
  p = std::max<int64_t>(p, 1);
  if (p > len) return false;
  if (!IsBlank(s, p)) {
    while (p > 1 && !IsBlank(s, p - 1)) --p;
    start = p;
    return true;
  }
  if (forward) {
    while (p < len && IsBlank(s, p)) ++p;
  } else {
    while (p > 1 && IsBlank(s, p)) --p;
    while (p > 1 && !IsBlank(s, p - 1)) --p;
  }
  start = p;
  return !IsBlank(s, p);
}

bool WordLength(std::string_view s, int64_t start, int64_t& count) {
  const auto len = static_cast<int64_t>(s.size());
  // Counts non-blank characters from start; false when start is out of range or on a blank.
  if (start < 1 || start > len) return false;
  int64_t p = start;
  while (p <= len && !IsBlank(s, p)) ++p;
  count = p - start;
  return count > 0;
}

bool WordAtPos(std::string_view s, int64_t p, std::string& word) {
  int64_t start = 0, count = 0;
  if (!FindWordStart(s, p, true, start) || !WordLength(s, start, count)) return false;
  word =
      std::string(s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
  return true;
}

bool TextBetween(std::string_view s, int64_t a, int64_t b, std::string& text) {
  // Columns are clamped into 1..size. The span runs from the word at or after low to the end of
  // the word at or before high: in "ab  cd ef", (2, 6) gives "ab  cd". It fails unless the end
  // lies after the start.
  const int64_t low = std::max<int64_t>(std::min(a, b), 1);
  const int64_t high = std::min<int64_t>(std::max(a, b), static_cast<int64_t>(s.size()));
  int64_t start = 0, endStart = 0, count = 0;
  if (!FindWordStart(s, low, true, start) || !FindWordStart(s, high, false, endStart) ||
      !WordLength(s, endStart, count))
    return false;
  const int64_t end = endStart + count - 1;
  if (end <= start) return false;
  text = std::string(
      s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end - start + 1)));
  return true;
}

int64_t FindNth(std::string_view sub, std::string_view s, int64_t n) {
  // Gives a 1-based column. The search restarts one character after each match, so overlaps count:
  // "aa" in "aaa" with n = 2 gives 2.
  if (sub.empty() || s.empty() || n < 1 || sub.size() > s.size()) return 0;
  int64_t count = 0;
  for (std::size_t p = s.find(sub); p != std::string_view::npos; p = s.find(sub, p + 1))
    if (++count == n) return static_cast<int64_t>(p) + 1;
  return 0;
}

int64_t FindNthFromRight(std::string_view sub, std::string_view s, int64_t n) {
  if (sub.empty() || s.empty() || n < 1 || sub.size() > s.size()) return 0;
  int64_t count = 0;
  std::size_t p = s.rfind(sub);
  while (p != std::string_view::npos) {
    if (++count == n) return static_cast<int64_t>(p) + 1;
    // Stops at column 1, since p - 1 would wrap around.
    if (p == 0) break;
    p = s.rfind(sub, p - 1);
  }
  return 0;
}

int64_t WordPos(std::string_view s, int64_t n) {
  if (n < 1) return 0;
  int64_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (IsWordSeparator(s[i])) continue;
    // A word starts at a character that is neither blank nor tab, either at the line start or
    // after such a separator. In "  ab", tab, "cd", word 2 starts at column 6.
    if (i == 0 || IsWordSeparator(s[i - 1]))
      if (++count == n) return static_cast<int64_t>(i) + 1;
  }
  return 0;
}

int64_t WordPosFromRight(std::string_view s, int64_t n) {
  if (n < 1) return 0;
  int64_t count = 0;
  // Scans backwards, so n = 1 is the last word of the line.
  for (std::size_t i = s.size(); i-- > 0;) {
    if (IsWordSeparator(s[i])) continue;
    if (i == 0 || IsWordSeparator(s[i - 1]))
      if (++count == n) return static_cast<int64_t>(i) + 1;
  }
  return 0;
}

double LXTextToDouble(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  // Only spaces are trimmed. The sign is taken here because from_chars rejects a leading '+'. The
  // whole rest must parse: " -2.5 " gives -2.5, while "1,5" gives 0.
  text = text.substr(b, e - b);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Digits or a decimal point must come first: no "inf", "nan" or a second sign.
  if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) return 0;
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return negative ? -v : v;
}

int32_t LXTextToInteger(std::string_view text) {
  return StrToIntDef(text, 0);
}

char LXTextToChar(std::string_view text) {
  // An empty text gives '?'.
  return text.empty() ? '?' : text[0];
}

bool LXTextToBool(std::string_view text) {
  // Letter case is ignored but blanks are not trimmed, so " TRUE" is false.
  const std::string u = UpperCase(text);
  return u == "1" || u == "ON" || u == "TRUE";
}

}  // namespace quorin
