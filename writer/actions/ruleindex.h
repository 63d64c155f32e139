// The fast path of the action rules: every rule's search trees evaluated
// against a line with the same results as the plain sliding comparison, but
// without testing every pattern. One scan of the line looks up the literal
// parts of all patterns at once (a gram of up to four characters per
// pattern, compared in upper case, the one fewest patterns share); only
// patterns whose gram occurs in the line are compared in full. Identical
// patterns are compared once per line, and a word file's result is counted
// from its matching words instead of walking all of them.
//
// Thread: user-interface thread only.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "writer/actions/searchtree.h"

namespace quorin {

class TRuleIndex {
 public:
  static constexpr int kRules = 256;  // slot 0 unused
  using TreeTable = std::array<std::array<const TSearchTree*, 2>, kRules>;

  // Takes the trees of every rule (null for none); they must stay unchanged
  // until the next Build.
  void Build(const TreeTable& trees);
  // Evaluates the trees of the rules in wanted against text: Result[n][t]
  // and Absent[n][t] for tree t of rule n, as TSearchTree::Evaluate gives.
  void Evaluate(std::string_view text, const std::bitset<kRules>& wanted);

  std::array<std::array<bool, 2>, kRules> Result{};
  std::array<std::array<bool, 2>, kRules> Absent{};

  // For tests and the benchmark: patterns compared in full on the last line.
  int64_t FullCompares() const { return fullCompares_; }

 private:
  struct Pattern {
    const std::string* Mask;
    const std::string* Chars;
    std::vector<int32_t> Users;  // kind-0 nodes with this pattern
    uint32_t Stamp = 0;          // line on which it was compared
  };
  struct PlainNode {
    int32_t Counter = -1;  // the list it is counted in; -1: the search itself
    uint32_t Matched = 0;  // line on which it matched
  };
  struct List {  // a word file whose node is not absent
    uint8_t Kind;
    int32_t Counter;             // counts the matching plain words of this line
    int32_t Plain;               // non-absent plain words
    std::vector<int32_t> Files;  // list numbers (in this tree) of non-absent nested files
  };
  struct Tree {
    bool Empty = true;        // absent search
    int32_t RootPlain = -1;   // the search is a plain pattern: its node
    std::vector<List> Lists;  // in load order; the search's file is list 0
  };
  struct GramTable {
    std::bitset<65536> Bloom;
    std::unordered_map<uint32_t, std::vector<int32_t>> Patterns;
    bool Used = false;
  };

  int32_t AddPlain(const TSearchNode& n, int32_t counter);
  void AssignGrams();
  void Compare(int32_t pattern, std::string_view text);
  static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> 16; }

  std::array<std::array<Tree, 2>, kRules> trees_;
  std::vector<Pattern> patterns_;
  std::vector<PlainNode> plain_;
  std::vector<int32_t> always_;  // patterns without a literal part
  std::array<GramTable, 5> grams_;
  std::unordered_map<std::string, int32_t> patternIds_;
  std::vector<uint32_t> counterStamp_;
  std::vector<int32_t> counterValue_;
  std::vector<uint8_t> listValue_;
  int32_t counters_ = 0;
  size_t scanLimit_ = 0;
  uint32_t line_ = 0;
  std::string folded_;
  int64_t fullCompares_ = 0;
};

}  // namespace quorin
