#include "writer/lx/lx_database.h"

#include <algorithm>
#include <functional>

#include "common/text.h"
#include "common/utils.h"

namespace quorin {

namespace {

// FNV-1a over the upper-cased bytes, one byte at a time, so a substring's
// hash grows as the substring does.
constexpr uint32_t kHashStart = 2166136261u;
inline uint32_t HashStep(uint32_t h, char c) {
  return (h ^ static_cast<unsigned char>(UpperChar(c))) * 16777619u;
}

// Lengths counted one by one up to here; longer keys share the last count.
constexpr size_t kCountedLengths = 1024;

}  // namespace

uint32_t TLXDatabase::HashNoCase(std::string_view key) {
  uint32_t h = kHashStart;
  for (const char c : key) h = HashStep(h, c);
  return h;
}

int64_t TLXDatabase::IndexOf(std::string_view key, uint32_t hash) const {
  if (slots_.empty()) return -1;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.Position1 == 0) return -1;
    if (s.Hash == hash && SameTextNoCase(keys_[s.Position1 - 1], key)) return s.Position1 - 1;
  }
}

namespace {

// The filter's two bits of a hash, in one word, from bits the index's slot
// number does not use alone.
inline uint64_t FilterBits(uint32_t hash, size_t words, size_t& word) {
  const uint32_t mixed = (hash ^ (hash >> 15)) * 0x2c1b3c6du;
  word = (mixed >> 12) & (words - 1);
  return (uint64_t{1} << (mixed & 63)) | (uint64_t{1} << ((mixed >> 6) & 63));
}

}  // namespace

namespace {

inline size_t PrefixIndex(char a, char b) {
  return static_cast<size_t>(static_cast<unsigned char>(UpperChar(a))) << 8 |
         static_cast<unsigned char>(UpperChar(b));
}

}  // namespace

bool TLXDatabase::HasPrefix(char a, char b) const {
  const size_t i = PrefixIndex(a, b);
  return (prefixes_[i / 64] >> (i % 64) & 1) != 0;
}

void TLXDatabase::AddPrefix(char a, char b) {
  const size_t i = PrefixIndex(a, b);
  prefixes_[i / 64] |= uint64_t{1} << (i % 64);
}

bool TLXDatabase::MayBeKey(uint32_t hash) const {
  if (filter_.empty()) return false;
  size_t word = 0;
  const uint64_t bits = FilterBits(hash, filter_.size(), word);
  return (filter_[word] & bits) == bits;
}

void TLXDatabase::AddToFilter(uint32_t hash) {
  size_t word = 0;
  filter_[word] |= FilterBits(hash, filter_.size(), word);
}

void TLXDatabase::AddToIndex(size_t position, uint32_t hash) {
  const auto place = [this](Slot slot) {
    const size_t mask = slots_.size() - 1;
    size_t i = slot.Hash & mask;
    while (slots_[i].Position1 != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  };
  if ((keys_.size() + 1) * 2 > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    filter_.assign(slots_.size() / 8, 0);
    for (const Slot& s : old)
      if (s.Position1 != 0) {
        place(s);
        AddToFilter(s.Hash);
      }
  }
  place(Slot{static_cast<uint32_t>(position + 1), hash});
  AddToFilter(hash);
}

bool TLXDatabase::StoreValue(std::string_view key, std::string_view value) {
  const uint32_t hash = HashNoCase(key);
  const int64_t at = IndexOf(key, hash);
  if (at >= 0) {
    values_[static_cast<size_t>(at)].assign(value);
  } else {
    if (keys_.size() >= maxKeys_) {
      if (!fullReported_ && OnFull) {
        OnFull("The line extraction database holds " + std::to_string(maxKeys_) +
               " keys; new keys are not stored (first refused: " + std::string(key) + ")");
      }
      fullReported_ = true;
      return false;
    }
    AddToIndex(keys_.size(), hash);
    keys_.emplace_back(key);
    values_.emplace_back(value);
    if (key.size() >= 2) AddPrefix(key[0], key[1]);
    const size_t length = std::min(key.size(), kCountedLengths);
    if (lengthCounts_.size() <= length) lengthCounts_.resize(length + 1);
    ++lengthCounts_[length];
    longestKey_ = std::max(longestKey_, key.size());
  }
  if (OnChange) OnChange();
  return true;
}

const std::string* TLXDatabase::Find(std::string_view key) const {
  const int64_t at = IndexOf(key, HashNoCase(key));
  return at < 0 ? nullptr : &values_[static_cast<size_t>(at)];
}

std::string TLXDatabase::Lookup(std::string_view key) const {
  const std::string* value = Find(key);
  return value ? *value : std::string();
}

void TLXDatabase::LookupInPlace(std::string& word) const {
  const std::string* value = Find(word);
  if (value && !value->empty()) word = *value;
}

std::string TLXDatabase::ExpandWords(std::string_view text) const {
  std::string result;
  result.reserve(text.size());
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) {
        LookupInPlace(word);
        result += word;
        word.clear();
      }
      result += c;
    } else {
      word += c;
    }
  }
  if (!word.empty()) {
    LookupInPlace(word);
    result += word;
  }
  return result;
}

void TLXDatabase::KeysInText(std::string_view text, size_t from, size_t to, size_t reach,
                             int64_t after, std::vector<uint32_t>& found) const {
  const size_t counted = lengthCounts_.size();
  for (size_t start = from; start < to && start < text.size(); ++start) {
    uint32_t h = kHashStart;
    const size_t last = std::min(text.size(), start + longestKey_);
    for (size_t end = start + 1; end <= last; ++end) {
      // No key begins with these two characters: none is longer from here.
      if (end == start + 2 && !HasPrefix(text[start], text[start + 1])) break;
      h = HashStep(h, text[end - 1]);
      const size_t length = std::min(end - start, kCountedLengths);
      if (end <= reach || length >= counted || lengthCounts_[length] == 0 || !MayBeKey(h)) continue;
      const int64_t at = IndexOf(text.substr(start, end - start), h);
      if (at > after) found.push_back(static_cast<uint32_t>(at));
    }
  }
}

void TLXDatabase::ReplaceLX(std::string& text) const {
  // The keys are taken in list order, as the walk takes them, but only
  // those that occur: first every key that is a substring of the text, then
  // after each replacement the later keys that the changed stretch (or the
  // join where a key was deleted) may have formed. A key that earlier
  // replacements removed again finds nothing, as in the walk.
  std::vector<uint32_t> pending;
  KeysInText(text, 0, text.size(), 0, -1, pending);
  const auto later = std::greater<uint32_t>();
  std::make_heap(pending.begin(), pending.end(), later);
  int64_t done = -1;
  while (!pending.empty()) {
    std::pop_heap(pending.begin(), pending.end(), later);
    const uint32_t i = pending.back();
    pending.pop_back();
    if (static_cast<int64_t>(i) <= done) continue;  // found more than once
    done = i;
    const std::string pattern = UpperCase(keys_[i]);
    const size_t at = UpperCase(text).find(pattern);
    if (at == std::string::npos) continue;
    text.replace(at, pattern.size(), values_[i]);
    // Substrings that begin before the end of the new text and reach past
    // its start: they hold some of it, or span the join.
    const size_t end = at + values_[i].size();
    const size_t from = at + 1 > longestKey_ ? at + 1 - longestKey_ : 0;
    const size_t before = pending.size();
    KeysInText(text, from, end, at, done, pending);
    for (size_t n = before + 1; n <= pending.size(); ++n)
      std::push_heap(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n), later);
  }
}

void TLXDatabase::ReplaceLXByWalk(std::string& text) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    ReplaceFirstNoCase(text, UpperCase(keys_[i]), values_[i]);
}

void TLXDatabase::Clear() {
  keys_.clear();
  values_.clear();
  slots_.clear();
  filter_.clear();
  prefixes_.fill(0);
  lengthCounts_.clear();
  longestKey_ = 0;
  fullReported_ = false;
  if (OnChange) OnChange();
}

void TLXDatabase::ResultFields(const TLXFieldResults& fieldResults) {
  size_t tags = 0;
  size_t values = 0;
  std::string key;
  for (const TLXFieldResult& r : fieldResults) {
    if (r.FieldType == TLXFieldType::lx_Tag) {
      ++tags;
      key = UpperCase(r.TrimmedValue);
    } else if (r.FieldType == TLXFieldType::lx_Value) {
      ++values;
    }
  }
  if (values == 0) return;
  for (const TLXFieldResult& r : fieldResults) {
    if (r.FieldType != TLXFieldType::lx_Value) continue;
    StoreValue(tags > 0 ? std::string_view(key) : std::string_view(r.FieldName), r.TrimmedValue);
  }
}

}  // namespace quorin
