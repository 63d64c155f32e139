#include "writer/lx/lx_database.h"

#include "common/text.h"
#include "common/utils.h"

namespace quorin {

uint32_t TLXDatabase::HashNoCase(std::string_view key) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : key) {
    h ^= static_cast<unsigned char>(UpperChar(c));
    h *= 16777619u;
  }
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
    for (const Slot& s : old)
      if (s.Position1 != 0) place(s);
  }
  place(Slot{static_cast<uint32_t>(position + 1), hash});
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

void TLXDatabase::ReplaceLX(std::string& text) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    ReplaceFirstNoCase(text, UpperCase(keys_[i]), values_[i]);
}

void TLXDatabase::Clear() {
  keys_.clear();
  values_.clear();
  slots_.clear();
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
