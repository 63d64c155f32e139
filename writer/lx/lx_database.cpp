#include "writer/lx/lx_database.h"

#include "common/text.h"
#include "common/utils.h"

namespace quorin {

std::string TLXDatabase::IndexKey(std::string_view key) const {
  return UpperCase(key);
}

bool TLXDatabase::StoreValue(std::string_view key, std::string_view value) {
  std::string upper = IndexKey(key);
  const auto it = index_.find(upper);
  if (it != index_.end()) {
    values_[it->second].assign(value);
  } else {
    if (keys_.size() >= maxKeys_) {
      if (!fullReported_ && OnFull) {
        OnFull("The line extraction database holds " + std::to_string(maxKeys_) +
               " keys; new keys are not stored (first refused: " + std::string(key) + ")");
      }
      fullReported_ = true;
      return false;
    }
    index_.emplace(std::move(upper), keys_.size());
    keys_.emplace_back(key);
    values_.emplace_back(value);
  }
  if (OnChange) OnChange();
  return true;
}

const std::string* TLXDatabase::Find(std::string_view key) const {
  const auto it = index_.find(IndexKey(key));
  return it == index_.end() ? nullptr : &values_[it->second];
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
  index_.clear();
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
