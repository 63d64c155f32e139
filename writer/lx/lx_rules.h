// Line Extractor rule tree: the rule classes with their property tables, the
// class table, the extracted field results and the text routines the rules
// use. A tree is one TLXGroup, sentences under it, fields under each
// sentence, and position and true/false rules (with sub rules) under fields.
//
// Threads: a tree is used by one thread at a time; TLXComp serialises
// evaluation and edits with its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

enum class TLXFieldType : int32_t {
  lx_Value,
  lx_Tag,
  lx_Description,
  lx_Unit,
  lx_EventType,
  lx_PropertyText,
  lx_IsAlarm,
  lx_Unknown
};
enum class TLXDataType : int32_t { lx_Str, lx_Double, lx_Integer, lx_Char, lx_Bool };
enum class TLXBoolOps : int32_t { lx_And, lx_Or };

// "Value", "Tag", ...; "Illegal field type" for any other ordinal.
std::string_view FieldTypeName(TLXFieldType type);

struct TLXFieldResult {
  std::string SentenceName;
  std::string FieldName;
  std::string RawValue;
  std::string TrimmedValue;
  TLXFieldType FieldType = TLXFieldType::lx_Value;
  TLXDataType DataType = TLXDataType::lx_Str;
  double AsDouble = 0;
  int32_t AsInteger = 0;
  char AsChar = 0;
  bool AsBool = false;
};
using TLXFieldResults = std::vector<TLXFieldResult>;
using TLXOnResultFields = std::function<void(const TLXFieldResults& fieldResults)>;

class TLXRule;

// One published property. The same table drives evaluation defaults, the
// definition text and the property editors of the configuration dialog:
// Integer, Enumeration (Booleans included, ordinal values) and Char (the
// character code 0..255) go through GetInt/SetInt, String through
// GetStr/SetStr.
enum class TLXPropKind { Integer, Enumeration, String, Char };

struct TLXProperty {
  std::string_view Name;
  TLXPropKind Kind;
  std::span<const std::string_view> EnumNames;  // ordinal order; Enumeration only
  bool HasDefault;                              // a declared default exists
  int32_t Default;                              // Integer, Enumeration, Char
  int32_t (*GetInt)(const TLXRule&);
  void (*SetInt)(TLXRule&, int32_t);
  const std::string& (*GetStr)(const TLXRule&);
  void (*SetStr)(TLXRule&, std::string_view);
};

// Property value as the dialog shows it: decimal, enumeration name, the
// text itself, or the character itself.
std::string LXPropertyText(const TLXRule& rule, const TLXProperty& prop);
// Sets a property from the text a user typed (or a definition line gave):
// a decimal integer, an enumeration name in any letter case, any text, or
// exactly one character. False with a message when the text does not fit;
// the property then keeps its value.
bool LXSetPropertyText(TLXRule& rule, const TLXProperty& prop, std::string_view text,
                       std::string& errorText);
// The property of that name, ignoring letter case; nullptr when the rule has none.
const TLXProperty* FindLXProperty(const TLXRule& rule, std::string_view name);

class TLXRule {
 public:
  TLXRule() = default;
  virtual ~TLXRule() = default;
  TLXRule(const TLXRule&) = delete;
  TLXRule& operator=(const TLXRule&) = delete;

  virtual std::string_view ClassName() const { return "TLXRule"; }
  // Published properties in declaration order, inherited ones first.
  virtual std::span<const TLXProperty> Properties() const;
  virtual void Evaluate();
  virtual std::string HelpText() const;

  void AddChild(std::unique_ptr<TLXRule> child);
  void DeleteChild(std::string_view name);
  TLXRule* FindChild(std::string_view name) const;
  void PushPosition(int64_t p);
  void PushBool(bool b);
  bool CombineBools() const;

  std::string Name;
  bool Disabled = false;
  // A property line of the definition held text that no line can hold (a
  // keyword in a script Windows-1252 lacks): the rule finds nothing, and its
  // parts are not asked.
  bool FindsNothing = false;
  TLXBoolOps BoolOp = TLXBoolOps::lx_And;
  bool BoolInvert = false;

  std::string Line;
  std::vector<int64_t> Positions;
  std::vector<bool> Bools;
  TLXRule* Parent = nullptr;
  std::vector<std::unique_ptr<TLXRule>> Children;
};

class TLXGroup : public TLXRule {
 public:
  std::string_view ClassName() const override { return "TLXGroup"; }
  TLXOnResultFields OnResultFields;
};

class TLXSentence : public TLXRule {
 public:
  std::string_view ClassName() const override { return "TLXSentence"; }
  void Evaluate() override;
  TLXFieldResults Results;
};

class TLXField : public TLXRule {
 public:
  std::string_view ClassName() const override { return "TLXField"; }
  std::span<const TLXProperty> Properties() const override;
  void Evaluate() override;
  bool GetValue(std::string& value) const;
  std::string ValueFromOnePosition(int64_t p) const;
  std::string ValueFromTwoPositions(int64_t a, int64_t b) const;
  void AddResult(std::string text);

  TLXFieldType FieldType = TLXFieldType::lx_Value;
  TLXDataType DataType = TLXDataType::lx_Str;
  bool SharpCut = false;
};

class TLXFunctionRule : public TLXRule {
 public:
  std::string_view ClassName() const override { return "TLXFunctionRule"; }
  std::span<const TLXProperty> Properties() const override;
};

class TLXBoolRule : public TLXFunctionRule {
 public:
  std::string_view ClassName() const override { return "TLXBoolRule"; }
};

class TLXBoolRule1 : public TLXBoolRule {
 public:
  std::string_view ClassName() const override { return "TLXBoolRule1"; }
  std::span<const TLXProperty> Properties() const override;
  void Evaluate() override;
  std::string HelpText() const override;
  std::string Keyword;
  bool CaseSensitive = false;

 private:
  std::string foldedKeyword_;  // reused from line to line
};

class TLXPosRule : public TLXFunctionRule {
 public:
  std::string_view ClassName() const override { return "TLXPosRule"; }
};

class TLXPosRule1 : public TLXPosRule {
 public:
  std::string_view ClassName() const override { return "TLXPosRule1"; }
  std::span<const TLXProperty> Properties() const override;
  void Evaluate() override;
  std::string HelpText() const override;
  int32_t Position = 1;
};

class TLXPosRuleStr : public TLXPosRule {
 public:
  std::string_view ClassName() const override { return "TLXPosRuleStr"; }
  std::span<const TLXProperty> Properties() const override;
  void Evaluate() override;
  std::string HelpText() const override;
  std::string Keyword;
  bool CaseSensitive = false;
  int32_t Offset = 0;
  bool FromRight = false;
  int32_t WordNo = 1;

 private:
  std::string foldedKeyword_;  // reused from line to line
};

class TLXPosRuleBlock : public TLXPosRule {
 public:
  std::string_view ClassName() const override { return "TLXPosRuleBlock"; }
  std::span<const TLXProperty> Properties() const override;
  void Evaluate() override;
  std::string HelpText() const override;
  int32_t BlockNo = 1;
  int32_t BlockCount = 1;
  char Separator = ',';
};

class TLXPosRuleWordNo : public TLXPosRule {
 public:
  std::string_view ClassName() const override { return "TLXPosRuleWordNo"; }
  std::span<const TLXProperty> Properties() const override;
  void Evaluate() override;
  std::string HelpText() const override;
  int32_t WordNo = 1;
  bool FromRight = false;
  int32_t Offset = 0;
};

// Base followed by the first number 1..9999 that no child of rule carries
// as its name; empty when all are taken.
std::string UniqueChildName(const TLXRule& rule, std::string_view base);

struct TLXRuleRec {
  std::string_view RuleClass;
  std::string_view RuleDescription;
  std::string_view RuleCaption;
  bool IsPosRule;
  bool IsBoolRule;
  std::unique_ptr<TLXRule> (*Create)();
};

// The eight classes a definition or the dialog may create, numbered 1..8 in
// this order.
std::span<const TLXRuleRec> LXRuleClasses();
const TLXRuleRec* FindLXRuleClass(std::string_view name);

// Text routines; positions are 1-based, a blank is code 32 unless tab is named.
bool FindWordStart(std::string_view s, int64_t p, bool forward, int64_t& start);
bool WordLength(std::string_view s, int64_t start, int64_t& count);
bool WordAtPos(std::string_view s, int64_t p, std::string& word);
bool TextBetween(std::string_view s, int64_t a, int64_t b, std::string& text);
int64_t FindNth(std::string_view sub, std::string_view s, int64_t n);
int64_t FindNthFromRight(std::string_view sub, std::string_view s, int64_t n);
int64_t WordPos(std::string_view s, int64_t n);
int64_t WordPosFromRight(std::string_view s, int64_t n);

double LXTextToDouble(std::string_view text);
int32_t LXTextToInteger(std::string_view text);
char LXTextToChar(std::string_view text);
bool LXTextToBool(std::string_view text);

}  // namespace quorin
