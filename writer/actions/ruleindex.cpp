/*
 * Build flattens each rule's two search trees into plain pattern nodes and word-file lists,
 * sharing one Pattern among nodes with identical mask and characters. AssignGrams then files each
 * pattern under one literal window in a per-length table fronted by a bitset. Evaluate upper-cases
 * the line once and slides windows of one to four characters over it, comparing in full only the
 * patterns whose window occurs; patterns without a literal position are compared on every line.
 * Results are stamped with a line counter instead of being cleared. Build must precede Evaluate,
 * and the trees must outlive it because patterns point into their strings.
 */
#include "writer/actions/ruleindex.h"

#include <algorithm>

#include "common/text.h"
#include "writer/lx/search_pattern.h"

namespace quorin {
namespace {

const std::array<unsigned char, 256>& FoldTable() {
  // Built on first use; maps every byte value to its UpperChar form.
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c)
      t[static_cast<size_t>(c)] = static_cast<unsigned char>(UpperChar(static_cast<char>(c)));
    return t;
  }();
  return table;
}

// How often a character stands in ordinary lines: blanks and digits are
// poor anchors, letters good ones.
int Commonness(unsigned char c) {
  // Lower scores mark rarer characters, which AssignGrams prefers when two windows are shared
  // equally.
  if (c == ' ') return 4;
  if (c >= '0' && c <= '9') return 2;
  if ((c >= 'A' && c <= 'Z') || c >= 128) return 0;
  return 1;
}

// A window of up to four consecutive positions that compare characters:
// every match of the pattern shows it in the upper-cased line. A 'C'
// position needs the upper-cased line character to equal its pattern
// character; an '=' position needs the line character itself, so its
// upper-cased form too.
struct Gram {
  uint32_t Key;
  int Length;
  int Score;  // how common its characters are in ordinary lines
};

// The windows of the greatest length the pattern has; none when no position
// compares a character (the pattern is compared on every line). never: the
// pattern cannot match at all.
std::vector<Gram> CandidateGrams(const std::string& mask, const std::string& chars, bool& never) {
  const auto& fold = FoldTable();
  never = false;
  // lit[k] is the byte position k must show in the upper-cased line, or -1 where it compares no
  // character; 'C' keeps the pattern byte, '=' folds it.
  std::vector<int> lit(mask.size(), -1);
  for (size_t k = 0; k < mask.size(); ++k) {
    if (mask[k] != 'C' && mask[k] != '=') continue;
    // A comparing position with no character behind it can never be satisfied, so the pattern is
    // dropped.
    if (k >= chars.size()) {
      never = true;
      return {};
    }
    const auto c = static_cast<unsigned char>(chars[k]);
    lit[k] = mask[k] == 'C' ? c : fold[c];
  }
  std::vector<Gram> grams;
  int best = 0;
  // Windows of up to four literal positions are measured from every start, and only those of the
  // greatest length are kept. For mask "CC?CCCCC", the windows starting at 3 and at 4, both of
  // length 4, survive; the length-2 window at 0 is cleared.
  for (size_t k = 0; k < mask.size(); ++k) {
    Gram g{0, 0, 0};
    while (g.Length < 4 && k + static_cast<size_t>(g.Length) < mask.size() &&
           lit[k + static_cast<size_t>(g.Length)] >= 0) {
      const auto c = static_cast<unsigned char>(lit[k + static_cast<size_t>(g.Length)]);
      // The first character goes in the low byte, the same packing Evaluate uses for the line, so
      // keys compare directly.
      g.Key |= static_cast<uint32_t>(c) << (8 * g.Length);
      g.Score += Commonness(c);
      ++g.Length;
    }
    if (g.Length == 0 || g.Length < best) continue;
    if (g.Length > best) grams.clear();
    best = g.Length;
    grams.push_back(g);
  }
  return grams;
}

}  // namespace

int32_t TRuleIndex::AddPlain(const TSearchNode& n, int32_t counter) {
  // Every plain node gets its own entry, but nodes with the same mask and characters share a
  // single Pattern. The '\0' separator keeps mask "ab" with characters "c" apart from "a" with
  // "bc".
  const auto plainId = static_cast<int32_t>(plain_.size());
  plain_.push_back(PlainNode{counter, 0});
  std::string key = n.Mask;
  key += '\0';
  key += n.Chars;
  auto [it, added] =
      patternIds_.try_emplace(std::move(key), static_cast<int32_t>(patterns_.size()));
  if (added) {
    patterns_.push_back(Pattern{&n.Mask, &n.Chars, {}, 0});
    scanLimit_ = std::max(scanLimit_, 254 + n.Mask.size());
  }
  patterns_[static_cast<size_t>(it->second)].Users.push_back(plainId);
  return plainId;
}

void TRuleIndex::Build(const TreeTable& trees) {
  // Everything is rebuilt from scratch, including the gram tables, so nothing from an earlier rule
  // set remains.
  patterns_.clear();
  plain_.clear();
  always_.clear();
  patternIds_.clear();
  for (GramTable& g : grams_) {
    g.Bloom.reset();
    g.Patterns.clear();
    g.Used = false;
  }
  counters_ = 0;
  scanLimit_ = 0;
  size_t maxLists = 0;
  // Slot 0 is skipped.
  for (int n = 1; n < kRules; ++n) {
    for (int t = 0; t < 2; ++t) {
      Tree& out = trees_[static_cast<size_t>(n)][static_cast<size_t>(t)];
      out = Tree{};
      const TSearchTree* tree = trees[static_cast<size_t>(n)][static_cast<size_t>(t)];
      // A null, empty or absent root leaves the tree Empty, which Evaluate reports as absent.
      if (!tree || tree->Empty() || tree->Nodes[0].Absent) continue;
      out.Empty = false;
      const std::vector<TSearchNode>& nodes = tree->Nodes;
      if (nodes[0].Kind == 0) {
        // A plain root has no list to count in (-1); its match alone is the tree's result.
        out.RootPlain = AddPlain(nodes[0], -1);
        continue;
      }
      std::vector<int32_t> listOf(nodes.size(), -1);
      // The first pass numbers the non-absent file nodes in node order, so the root's file,
      // nodes[0], is list 0. Counter numbers run across all trees.
      for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].Kind < 1 || nodes[i].Kind > 4 || nodes[i].Absent) continue;
        listOf[i] = static_cast<int32_t>(out.Lists.size());
        out.Lists.push_back(List{nodes[i].Kind, counters_++, 0, {}});
      }
      for (size_t i = 0; i < nodes.size(); ++i) {
        if (listOf[i] < 0) continue;
        List& list = out.Lists[static_cast<size_t>(listOf[i])];
        // The second pass walks each file's children through the Child and Next links. Plain
        // children add to that list's count, and nested files are recorded by their list number.
        for (int32_t c = nodes[i].Child; c >= 0; c = nodes[static_cast<size_t>(c)].Next) {
          const TSearchNode& child = nodes[static_cast<size_t>(c)];
          if (child.Absent) continue;
          if (child.Kind == 0) {
            ++list.Plain;
            AddPlain(child, list.Counter);
          } else {
            list.Files.push_back(listOf[static_cast<size_t>(c)]);
          }
        }
      }
      // listValue_ is scratch reused for every tree, so it only needs the size of the largest.
      maxLists = std::max(maxLists, out.Lists.size());
    }
  }
  AssignGrams();
  // Stamps start at 0 and the first Evaluate makes line_ 1, so a zero stamp always means "not on
  // this line".
  counterStamp_.assign(static_cast<size_t>(counters_), 0);
  counterValue_.assign(static_cast<size_t>(counters_), 0);
  listValue_.assign(maxLists, 0);
  line_ = 0;
}

void TRuleIndex::AssignGrams() {
  // Each pattern is looked up by the window that the fewest patterns share
  // (then by the rarest characters), so a word common to many patterns
  // does not send all of them to the full compare on every line.
  std::vector<std::vector<Gram>> candidates(patterns_.size());
  std::vector<bool> never(patterns_.size());
  std::unordered_map<uint64_t, int> shared;
  // The length is packed above the key, so equal bytes at different lengths do not count as the
  // same window.
  auto id = [](const Gram& g) { return uint64_t{g.Key} | uint64_t(g.Length) << 32; };
  for (size_t i = 0; i < patterns_.size(); ++i) {
    bool n = false;
    candidates[i] = CandidateGrams(*patterns_[i].Mask, *patterns_[i].Chars, n);
    never[i] = n;
    // A window that repeats inside one pattern still counts as one sharing pattern.
    std::vector<uint64_t> seen;
    for (const Gram& g : candidates[i])
      if (std::find(seen.begin(), seen.end(), id(g)) == seen.end()) {
        seen.push_back(id(g));
        ++shared[id(g)];
      }
  }
  for (size_t i = 0; i < patterns_.size(); ++i) {
    const auto pattern = static_cast<int32_t>(i);
    if (candidates[i].empty()) {
      // Patterns marked never are placed in no table and never compared, so their nodes never
      // match.
      if (!never[i]) always_.push_back(pattern);
      continue;
    }
    const Gram* best = nullptr;
    for (const Gram& g : candidates[i])
      if (!best || shared[id(g)] < shared[id(*best)] ||
          (shared[id(g)] == shared[id(*best)] && g.Score < best->Score))
        best = &g;
    GramTable& t = grams_[static_cast<size_t>(best->Length)];
    t.Used = true;
    t.Bloom.set(Hash(best->Key));
    t.Patterns[best->Key].push_back(pattern);
  }
}

void TRuleIndex::Compare(int32_t id, std::string_view text) {
  Pattern& p = patterns_[static_cast<size_t>(id)];
  // Several windows of one line can lead to the same pattern; the stamp limits it to one full
  // compare per line.
  if (p.Stamp == line_) return;
  p.Stamp = line_;
  ++fullCompares_;
  int64_t position = 0;
  if (!FindPattern(text, *p.Mask, *p.Chars, 1, 255, position)) return;
  for (int32_t u : p.Users) {
    PlainNode& node = plain_[static_cast<size_t>(u)];
    node.Matched = line_;
    if (node.Counter < 0) continue;
    const auto c = static_cast<size_t>(node.Counter);
    // Counters are reset lazily, the first time a match touches them on a line; two matching words
    // in one list add two.
    if (counterStamp_[c] != line_) {
      counterStamp_[c] = line_;
      counterValue_[c] = 0;
    }
    ++counterValue_[c];
  }
}

void TRuleIndex::Evaluate(std::string_view text, const std::bitset<kRules>& wanted) {
  // When the 32-bit counter wraps to 0, every stamp is cleared and counting restarts at 1, so old
  // stamps cannot pass for current ones.
  if (++line_ == 0) {  // stamps wrapped: forget them all
    for (Pattern& p : patterns_) p.Stamp = 0;
    for (PlainNode& n : plain_) n.Matched = 0;
    std::fill(counterStamp_.begin(), counterStamp_.end(), 0);
    line_ = 1;
  }
  fullCompares_ = 0;

  // Only the first scanLimit_ characters are scanned for windows, while full compares still get
  // the whole text.
  const size_t limit = std::min(text.size(), scanLimit_);
  folded_.resize(limit);
  const auto& fold = FoldTable();
  for (size_t i = 0; i < limit; ++i)
    folded_[i] = static_cast<char>(fold[static_cast<unsigned char>(text[i])]);
  const auto* f = reinterpret_cast<const unsigned char*>(folded_.data());
  for (size_t len = 1; len <= 4; ++len) {
    const GramTable& g = grams_[len];
    if (!g.Used || limit < len) continue;
    for (size_t i = 0; i + len <= limit; ++i) {
      uint32_t key = 0;
      for (size_t k = 0; k < len; ++k) key |= static_cast<uint32_t>(f[i + k]) << (8 * k);
      // The bitset rejects most window keys before the map lookup.
      if (!g.Bloom.test(Hash(key))) continue;
      const auto it = g.Patterns.find(key);
      if (it == g.Patterns.end()) continue;
      for (int32_t id : it->second) Compare(id, text);
    }
  }
  for (int32_t id : always_) Compare(id, text);

  for (int n = 1; n < kRules; ++n) {
    // Rules not in wanted keep their Result and Absent from the previous call.
    if (!wanted.test(static_cast<size_t>(n))) continue;
    for (size_t t = 0; t < 2; ++t) {
      const Tree& tree = trees_[static_cast<size_t>(n)][t];
      bool& result = Result[static_cast<size_t>(n)][t];
      Absent[static_cast<size_t>(n)][t] = tree.Empty;
      result = false;
      if (tree.Empty) continue;
      if (tree.RootPlain >= 0) {
        result = plain_[static_cast<size_t>(tree.RootPlain)].Matched == line_;
        continue;
      }
      // Lists run from the highest number down, so a nested file with a higher list number has its
      // listValue_ set before the list that adds it in.
      for (size_t l = tree.Lists.size(); l-- > 0;) {
        const List& list = tree.Lists[l];
        const auto c = static_cast<size_t>(list.Counter);
        // A counter not stamped on this line counts no hits.
        int32_t hits = counterStamp_[c] == line_ ? counterValue_[c] : 0;
        for (int32_t nested : list.Files) hits += listValue_[static_cast<size_t>(nested)];
        const auto total = list.Plain + static_cast<int32_t>(list.Files.size());
        // Kinds 2 and 4 need every word; the others need any. A list with two plain words and one
        // nested file has a total of 3, so with 2 hits any is true and all is false.
        const bool any = hits > 0, all = hits == total;
        const bool r = (list.Kind == 2 || list.Kind == 4) ? all : any;
        listValue_[l] = CombineEnd(list.Kind, r) ? 1 : 0;
      }
      // List 0 is the root's file, so its value is the tree's result.
      result = listValue_[0] != 0;
    }
  }
}

}  // namespace quorin
