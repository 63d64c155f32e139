#include "reader/search.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "common/utils.h"
#include "reader/iterators.h"
#include "store/store_format.h"

namespace quorin {

namespace {

// Upper case of every byte, from the one case table.
const std::array<char, 256>& UpperTable() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = UpperChar(static_cast<char>(c));
    return t;
  }();
  return table;
}

void UpperInto(std::string_view text, std::string& into) {
  into.resize(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  char* d = into.data();
  // ASCII letters by arithmetic, which the compiler vectorises; a line with
  // bytes above 127 goes through the whole case table.
  unsigned char high = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = s[i];
    high |= c;
    d[i] = static_cast<char>(c - ((static_cast<unsigned char>(c - 'a') < 26) << 5));
  }
  if (high & 0x80) {
    const auto& table = UpperTable();
    for (std::size_t i = 0; i < text.size(); ++i) d[i] = table[s[i]];
  }
}

const char* YesNo(bool on) {
  return on ? "Y" : "N";
}

}  // namespace

// ---- criteria ----

void TSearchCriteria::PrepareTerms() {
  for (int i = 0; i < kSearchTerms; ++i) UpperTerms[i] = UpperCase(Terms[i]);
}

void TSearchCriteria::LoadFromText(std::string_view text) {
  for (int i = 0; i < kSearchTerms; ++i) Terms[i] = NthField(text, i + 1, ';');
  Negate = NthField(text, 10, ';') == "Y";
  PrepareTerms();
}

bool TSearchCriteria::AllTermsEmpty() const {
  return std::all_of(Terms.begin(), Terms.end(), [](const std::string& t) { return t.empty(); });
}

bool TSearchCriteria::ContainsTerm(std::string_view term, std::string_view text) {
  return !term.empty() && text.find(term) != std::string_view::npos;
}

bool TSearchCriteria::Matches(std::string_view line) const {
  std::string upper;
  UpperInto(line, upper);
  return MatchesUpper(upper);
}

bool TSearchCriteria::MatchesUpper(std::string_view upperLine) const {
  bool groups[3];
  bool groupHasTerms[3];
  for (int g = 0; g < 3; ++g) {
    groupHasTerms[g] = false;
    groups[g] = false;
    for (int t = 3 * g; t < 3 * g + 3; ++t) {
      if (UpperTerms[t].empty()) continue;
      groupHasTerms[g] = true;
      if (ContainsTerm(UpperTerms[t], upperLine)) {
        groups[g] = true;
        break;
      }
    }
    if (!groupHasTerms[g]) groups[g] = true;
    // Group 1 and 2 must both hold; no need to look further.
    if (g < 2 && !groups[g]) return false;
  }
  if (!groupHasTerms[2]) return true;
  return Negate ? !groups[2] : groups[2];
}

std::string TSearchCriteria::ExpressionText() const {
  std::string group[3];
  for (int g = 0; g < 3; ++g)
    for (int t = 3 * g; t < 3 * g + 3; ++t)
      if (!Terms[t].empty()) group[g] += (group[g].empty() ? "" : " OR ") + Terms[t];
  std::string text;
  if (!group[0].empty()) text += "(" + group[0] + ")";
  if (!group[1].empty()) text += (text.empty() ? "" : " AND ") + ("(" + group[1] + ")");
  if (!group[2].empty()) {
    if (!text.empty())
      text += Negate ? " ANDNOT " : " AND ";
    else if (Negate)
      text += "NOT ";
    text += "(" + group[2] + ")";
  }
  return text;
}

// ---- saved searches ----

std::string DateTimeFieldText(TDateTime value) {
  // Always with a decimal point, whatever the user's locale, so that the
  // text reads back with ParseDateTimeField.
  char buf[48];
  const auto written =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  std::string text(buf, written.ec == std::errc() ? written.ptr : buf);
  for (char& c : text)
    if (c == 'e') c = 'E';
  // At least three exponent digits.
  const std::size_t e = text.find('E');
  if (e != std::string::npos && e + 2 <= text.size()) {
    const std::size_t digits = text.size() - (e + 2);
    if (digits < 3) text.insert(e + 2, 3 - digits, '0');
  }
  return text;
}

bool ParseDateTimeField(std::string_view text, TDateTime& value) {
  const std::string trimmed = Trim(text);
  double v = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto [ptr, ec] = std::from_chars(trimmed.data(), end, v);
  if (trimmed.empty() || ec != std::errc() || ptr != end) return false;
  value = v;
  return true;
}

std::string TSavedSearch::ToText() const {
  std::string text;
  for (const std::string& t : Terms) text += t + ";";
  text += std::string(YesNo(Negate)) + ";" + YesNo(LimitTime) + ";" + DateTimeFieldText(FromDate) +
          ";" + DateTimeFieldText(FromTime) + ";" + DateTimeFieldText(ToDate) + ";" +
          DateTimeFieldText(ToTime) + ";" + ListLimit + ";" + YesNo(NewestFirst);
  return text;
}

bool TSavedSearch::FromText(std::string_view text, std::string& errorText) {
  TSavedSearch s;
  for (int i = 0; i < kSearchTerms; ++i) s.Terms[i] = NthField(text, i + 1, ';');
  s.Negate = NthField(text, 10, ';') == "Y";
  s.LimitTime = NthField(text, 11, ';') == "Y";
  TDateTime* dates[] = {&s.FromDate, &s.FromTime, &s.ToDate, &s.ToTime};
  for (int i = 0; i < 4; ++i) {
    const std::string field = NthField(text, 12 + i, ';');
    if (!ParseDateTimeField(field, *dates[i])) {
      errorText = "The saved search holds '" + field + "' where a date or time belongs (field " +
                  std::to_string(12 + i) + ")";
      return false;
    }
  }
  s.ListLimit = NthField(text, 16, ';');
  s.NewestFirst = NthField(text, 17, ';') == "Y";
  *this = s;
  return true;
}

// ---- runs ----

TSearchRange SearchRange(const TReaderStore& store, bool limitTime, bool fromNewest,
                         int64_t lastPos, int64_t newest, int64_t fromIndex, int64_t toIndex) {
  TSearchRange r;
  if (store.RecordCount() <= 0) return r;
  if (lastPos < 0) lastPos = store.WrapRecordIndex(newest + 1);  // no hit yet: the oldest
  if (!limitTime) {
    r.ToScan = store.RecordCount();
    r.StartIndex = fromNewest ? store.WrapRecordIndex(newest) : store.WrapRecordIndex(lastPos - 1);
    return r;
  }
  fromIndex = store.WrapRecordIndex(fromIndex);
  toIndex = store.WrapRecordIndex(toIndex);
  if (fromNewest) {
    r.StartIndex = toIndex;
  } else {
    const bool inside = toIndex > fromIndex ? fromIndex <= lastPos && lastPos <= toIndex
                                            : lastPos >= fromIndex || lastPos <= toIndex;
    if (inside && lastPos == fromIndex) {
      // The last hit was the period's first record: nothing older is inside.
      r.StartIndex = fromIndex;
      r.ToScan = 0;
      return r;
    }
    r.StartIndex = inside ? store.WrapRecordIndex(lastPos - 1) : toIndex;
  }
  r.ToScan = store.RecordSpan(r.StartIndex, fromIndex);
  return r;
}

namespace {

// Where the writer may have been writing while a block was read: the pointer
// seen before the read (before), the one seen after it (after, read at the
// block's first match) and one run past that, which the writer can put into
// the data file before its pointer covers it. Only a record in that stretch
// can be torn in the block; the others were whole when the block was read.
class TWriterReach {
 public:
  TWriterReach(TReaderStore& store, int64_t margin) : store_(store), margin_(margin) {}

  // Before the block is read.
  void BeforeRead() {
    haveBefore_ = store_.Store().PeekWriteIndex(before_);
    afterRead_ = false;
  }
  // Whether the writer may have been writing the record while the block was
  // read; also when a pointer cannot be read.
  bool MayBeTorn(int64_t recNo) {
    if (!afterRead_) {
      afterRead_ = true;
      int64_t after = 0;
      reach_ = -1;
      if (haveBefore_ && store_.Store().PeekWriteIndex(after))
        reach_ = store_.WrapRecordIndex(after - before_) + margin_;
    }
    if (reach_ < 0 || reach_ >= store_.RecordCount() - 1) return true;
    const int64_t distance = store_.WrapRecordIndex(recNo - before_);
    return distance >= 1 && distance <= reach_;
  }

 private:
  TReaderStore& store_;
  const int64_t margin_;
  int64_t before_ = 0;
  bool haveBefore_ = false;
  bool afterRead_ = false;
  int64_t reach_ = -1;  // -1: unknown
};

}  // namespace

void TSearcher::Walk(
    const TSearchCriteria& criteria, const TSearchRange& range, bool limitColour,
    const std::function<bool(int64_t recNo, const TQuorRec& entry, bool visible)>& visit) {
  processed_ = 0;
  Stop = false;
  if (!store_.IsOpen() || range.ToScan <= 0) return;
  const int recordSize = store_.RecordSize();
  const int64_t recordCount = store_.RecordCount();
  const int64_t perBlock = std::max<int64_t>(1, kSearchBlockBytes / recordSize);
  const int64_t toScan = std::min(range.ToScan, recordCount);
  TWriterReach writer(store_, TQuorin::RunCapacityFor(recordSize, recordCount));
  std::string upper;
  TQuorRec entry;
  bool end = false;
  const auto record = [&](const char* bytes, int32_t, int64_t recNo) -> int32_t {
    ++processed_;
    if (Stop) return 1;
    UpperInto(RecordText(bytes, recordSize), upper);
    if (criteria.MatchesUpper(upper)) {
      // A record the writer may have been rewriting while the block was read
      // is read once more under the lock and tested again, so a torn text is
      // never reported; the others stand as read.
      bool whole = true;
      if (writer.MayBeTorn(recNo))
        whole = store_.ReadQuorRec(entry, recNo) && criteria.Matches(entry.Line.Text);
      else
        store_.RecordToQuorRec(bytes, entry);
      if (whole) {
        entry.RecNo = recNo;
        const bool visible = !GroupVisible || GroupVisible(entry.Line.ColorNo);
        if (!limitColour || visible) end = visit(recNo, entry, visible);
      }
    }
    if (processed_ % kProgressEvery == 0 && OnProgress)
      OnProgress(processed_, RecordDateTime(bytes));
    return end || Stop ? 1 : 0;
  };
  // One block per walk, so the writer's pointer is read around each block.
  for (int64_t done = 0; done < toScan && !end && !Stop; done += perBlock) {
    writer.BeforeRead();
    const int64_t top = store_.WrapRecordIndex(range.StartIndex - done);
    if (IterateRecordsBackward(store_.Store().DatHandle(), false, kSearchBlockBytes, recordSize,
                               recordCount, top, std::min(perBlock, toScan - done), record,
                               0) == kIterateFailed)
      break;
  }
}

TSearcher::Hit TSearcher::Search(const TSearchCriteria& criteria, const TSearchRange& range,
                                 bool limitColour) {
  Hit hit;
  Walk(criteria, range, limitColour, [&](int64_t recNo, const TQuorRec& entry, bool visible) {
    hit.RecNo = recNo;
    hit.ColorNo = entry.Line.ColorNo;
    hit.Visible = visible;
    if (OnProgress) OnProgress(processed_, entry.Line.DateTime);
    return true;
  });
  return hit;
}

int64_t TSearcher::ListEach(const TSearchCriteria& criteria, const TSearchRange& range,
                            bool limitColour, int64_t limit,
                            const std::function<void(const std::string& text)>& onLine) {
  int64_t count = 0;
  Walk(criteria, range, limitColour, [&](int64_t, const TQuorRec& entry, bool) {
    onLine(entry.Line.Text);
    // The limit is tested after each line, so a limit of 0 or less lists one.
    return ++count >= limit;
  });
  return count;
}

std::vector<std::string> TSearcher::List(const TSearchCriteria& criteria, const TSearchRange& range,
                                         bool limitColour, int64_t limit, bool newestFirst) {
  std::vector<std::string> lines;
  ListEach(criteria, range, limitColour, limit,
           [&](const std::string& text) { lines.push_back(text); });
  if (!newestFirst) std::reverse(lines.begin(), lines.end());
  return lines;
}

}  // namespace quorin
