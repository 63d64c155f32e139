// The line extraction database: the latest value of every field that the
// Line Extractor filters pull out of lines. Keys keep their insertion order
// (for display and for ReplaceLX) and are found ignoring letter case through
// an open-addressing index hashed over the upper-cased key, so storing and
// looking up stay constant time however many keys there are, without a
// second copy of every key. Memory only: it starts empty.
//
// Thread: user-interface thread only (filters, jobs, the window's painting).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "writer/lx/lx_rules.h"
#include "writer/lx/search_pattern.h"

namespace quorin {

class TLXDatabase : public LXValueSource {
 public:
  static constexpr size_t kMaxKeys = 999999;

  explicit TLXDatabase(size_t maxKeys = kMaxKeys) : maxKeys_(maxKeys) {}

  // Parallel lists: entry i of Values belongs to entry i of Keys.
  const std::vector<std::string>& Keys() const { return keys_; }
  const std::vector<std::string>& Values() const { return values_; }
  size_t Count() const { return keys_.size(); }
  size_t MaxKeys() const { return maxKeys_; }

  // Adds Key or replaces its value; the key keeps the spelling of its first
  // insertion. False when the database is full and Key is new.
  bool StoreValue(std::string_view key, std::string_view value);
  // Empty when the key is absent.
  std::string Lookup(std::string_view key) const override;
  // The stored value, or null when the key is absent.
  const std::string* Find(std::string_view key) const;
  // Word := its value when that is not empty.
  void LookupInPlace(std::string& word) const;
  // Every word (a run of characters other than blank and tab) that is a key
  // with a value is replaced by it; separators stay as they are.
  std::string ExpandWords(std::string_view text) const;
  // For every key in list order: its first occurrence in Text, ignoring
  // case, is replaced by its value; later keys see what earlier ones left.
  // Only the keys that occur in the text are visited, found through the
  // index from the text's own substrings, so the cost follows the text,
  // not the number of keys.
  void ReplaceLX(std::string& text) const;
  // The same by walking every key; the reference the tests and the
  // benchmark hold ReplaceLX to.
  void ReplaceLXByWalk(std::string& text) const;
  void Clear();

  // The Line Extractor's result handler: with tag fields, every value is
  // stored under the last tag (upper-cased); without, under its field name.
  void ResultFields(const TLXFieldResults& fieldResults);

  // After every change (repaint of the window).
  std::function<void()> OnChange;
  // Once, when the first new key is refused because the database is full.
  std::function<void(const std::string& message)> OnFull;

 private:
  // One index entry: position + 1 in Keys (0: empty) and the key's hash.
  struct Slot {
    uint32_t Position1 = 0;
    uint32_t Hash = 0;
  };
  static uint32_t HashNoCase(std::string_view key);
  // Adds to found the positions, above after, of the keys that equal a
  // substring of text starting in [from, to) and reaching past reach.
  void KeysInText(std::string_view text, size_t from, size_t to, size_t reach, int64_t after,
                  std::vector<uint32_t>& found) const;
  // Position of key in Keys, or -1.
  int64_t IndexOf(std::string_view key, uint32_t hash) const;
  void AddToIndex(size_t position, uint32_t hash);

  size_t maxKeys_;
  std::vector<std::string> keys_;
  std::vector<std::string> values_;
  std::vector<Slot> slots_;  // a power of two, at most half full
  // Two bits in one word per key's hash (eight bits per slot): most
  // substrings of a line are no key, and this small table says so without a
  // look into the much larger index.
  std::vector<uint64_t> filter_;
  bool MayBeKey(uint32_t hash) const;
  void AddToFilter(uint32_t hash);
  // The first two characters of every key of two or more, upper-cased (one
  // bit each): a line's substrings starting with any other pair are no key.
  std::array<uint64_t, 1024> prefixes_{};
  bool HasPrefix(char a, char b) const;
  void AddPrefix(char a, char b);
  // How many keys have each length (index = length, the last counts every
  // longer one), so only lengths some key has are looked up.
  std::vector<uint32_t> lengthCounts_;
  size_t longestKey_ = 0;
  bool fullReported_ = false;
};

}  // namespace quorin
