// The compiled form of one search text of an action rule: the search itself
// and, for a word-file escape, the words of its file, which may name files
// in turn. Nodes sit in one vector in the order they were loaded (parents
// before their words), so building, evaluating and freeing a tree never
// recurses, however deep the files nest.
//
// Thread: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

struct TSearchNode {
  uint8_t Kind = 0;        // pattern kind 0..5
  std::string Mask;        // kind 0: the mask; kinds 1-4: the word file's name
  std::string Chars;       // kind 0: the pattern characters; kind 5: the database key
  int32_t Child = -1;      // first word of the file (kinds 1-4)
  int32_t Next = -1;       // next word of the same list
  int32_t LastChild = -1;  // where the next word of the file is linked
  // Takes no part in any result: an empty mask, a database key, or a file
  // whose words are all absent. Fixed when the tree is built.
  bool Absent = true;
};

// The words of the word files, each file read once per rebuild and closed
// before the files it names are read.
class TWordFiles {
 public:
  // Files above this size are read up to it.
  static constexpr int64_t kMaxFileBytes = 16 * 1024 * 1024;

  explicit TWordFiles(std::string dataDir) : dataDir_(std::move(dataDir)) {}
  // The trimmed, non-empty lines of the file; none when it cannot be read.
  std::shared_ptr<const std::vector<std::string>> Words(const std::string& fileName);
  // A name without a directory part is taken from the data directory.
  std::string FullName(const std::string& fileName) const;

 private:
  std::string dataDir_;
  std::map<std::string, std::shared_ptr<const std::vector<std::string>>> cache_;
};

// The word budget of one rule: at most 4999 words from files over both
// searches. The 5000th request reports once and stops all loading.
struct TWordBudget {
  static constexpr int32_t kLimit = 5000;
  int32_t WordCount = 0;
  std::function<void()> LimitReached;
  // Counts one word; false when none may be given.
  bool TakeWord();
  bool Exhausted() const { return WordCount >= kLimit; }
};

class TSearchTree {
 public:
  // Compiles the search text; a file escape loads its words. An empty mask
  // (empty text, a database key, a file escape without a name) leaves the
  // tree empty.
  void Build(std::string_view searchText, TWordFiles& files, TWordBudget& budget);
  void Clear() { Nodes.clear(); }
  bool Empty() const { return Nodes.empty(); }

  // The search against a line by the plain sliding comparison: the result
  // and whether the search is absent (takes no part). scratch is reused
  // between calls so that matching allocates nothing once it has grown.
  void Evaluate(std::string_view text, bool& result, bool& absent,
                std::vector<uint8_t>& scratch) const;

  // Number of words loaded from files.
  int32_t WordNodes() const { return Nodes.empty() ? 0 : static_cast<int32_t>(Nodes.size()) - 1; }

  std::vector<TSearchNode> Nodes;  // node 0 is the search itself
};

// Combining the values of a list owned by a node of kind k: OR for 0, 1 and
// 3, AND for 2 and 4, inverted for 3 and 4. counted = 0 makes it absent.
inline bool CombineStart(uint8_t k) {
  return k == 2 || k == 4;
}
inline bool CombineStep(uint8_t k, bool acc, bool r) {
  if (k == 0 || k == 1 || k == 3) return acc || r;
  if (k == 2 || k == 4) return acc && r;
  return acc;
}
inline bool CombineEnd(uint8_t k, bool acc) {
  return (k == 3 || k == 4) ? !acc : acc;
}

}  // namespace quorin
