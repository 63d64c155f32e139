// The action filter: up to 255 numbered rules. A rule's number is also the
// colour group it gives the lines it matches. Each rule has two search texts
// combined by an operand, a blink flag, a use flag and a job list; for every
// line all rules are tested first, the matching ones set the colour group
// and the blink (the highest number wins), then their job lists run, rule by
// rule in ascending number.
//
// Thread: user-interface thread only.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "writer/actions/actioncontext.h"
#include "writer/actions/ruleindex.h"
#include "writer/actions/searchtree.h"
#include "writer/filters/filter.h"
#include "writer/filters/filters.h"

namespace quorin {

class TActionFilter;

enum TActionOperand : uint8_t { opOr = 0, opAnd = 1, opAndNot = 2 };

std::string OperandText(uint8_t operand);
uint8_t OperandFromText(std::string_view text);

inline constexpr const char* kWordLimitMessage =
    "Max word count of 5000 has been reached. It may exist a file which loads "
    "recursively.Word loading from files will terminate incomplete.";

class TActionColor {
 public:
  explicit TActionColor(TActionFilter* owner);
  ~TActionColor();
  TActionColor(const TActionColor&) = delete;
  TActionColor& operator=(const TActionColor&) = delete;

  // Recompiles both searches and reads their word files again.
  void Rebuild();
  // The rule against a line, by the plain sliding comparison.
  bool Matches(std::string_view text) const;
  // Every job in list order with the owner's line state copied in and out.
  void RunJobs();
  bool IsUsed() const;
  void SaveToXml(pugi::xml_node node) const;
  // False when a search text is no Windows-1252 text (notes says which):
  // nothing else is read, and the owner keeps the element unused.
  bool LoadFromXml(pugi::xml_node node, std::string& notes);

  TActionFilter* Owner;
  TFilters Jobs;
  bool Use = true;
  int32_t ColorNo = 0;
  std::string Search1;
  std::string Search2;
  uint8_t Operand = opOr;
  bool Blink = false;
  TSearchTree Tree1, Tree2;
  int32_t WordCount = 0;

 private:
  mutable std::vector<uint8_t> scratch_;
};

// Combines the two searches' results by the operand (absent searches drop out).
bool CombineSearches(bool r1, bool a1, bool r2, bool a2, uint8_t operand);

class TActionFilter : public TFilter {
 public:
  static constexpr int kMaxRules = 255;

  explicit TActionFilter(TActionContext context = {});
  ~TActionFilter() override;

  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Action filter"; }
  std::string ClassName() const override { return "TActionFilter"; }
  bool HasSettings() const override;
  // Every slot gets its rule (the editor shows all 255), then the base's edit.
  void Edit() override;
  // No rule exists (known once the index is built).
  bool LeavesLineAlone(const std::string&) const override {
    return !indexStale_ && present_.empty();
  }

  // Creates the rule of slot n (1..255) when it is empty.
  TActionColor* EnsureRule(int n);
  TActionColor* Rule(int n) const;
  // Frees every rule; a cancelled edit does this before the snapshot is
  // loaded back, so rules made or filled since go too.
  void ClearRules();
  void RebuildAll();
  // Runs the job lists of the rules in matched, in ascending number.
  void RunJobs(const std::bitset<kMaxRules + 1>& matched);
  // The rules whose searches match the line, by the plain comparison (the
  // reference the fast path is checked against).
  std::bitset<kMaxRules + 1> MatchPlain(std::string_view text) const;
  // The same through the fast path.
  std::bitset<kMaxRules + 1> MatchFast(std::string_view text);

  const TActionContext& Context() const { return context_; }
  // A rule's trees changed: the fast path is rebuilt before the next line.
  void TreesChanged() { indexStale_ = true; }
  // What loading kept without using (jobs this program does not build,
  // rules whose searches no line could hold).
  std::string LoadNotes() const override { return loadNotes_; }

  int32_t EnableGroup = 0;
  int32_t Channel = 0;
  int32_t Port = 0;

 private:
  bool Takes(const TActionColor& rule) const;

  TActionContext context_;
  std::array<std::unique_ptr<TActionColor>, kMaxRules + 1> rules_;
  TRuleIndex index_;
  bool indexStale_ = true;
  std::vector<int> present_;  // the numbers of the rules that exist, rebuilt with the index
  std::string loadNotes_;
  // Children that are no rule this filter can use, written back unchanged.
  pugi::xml_document kept_;
};

}  // namespace quorin
