#include "reader/search.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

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

uint16_t TSearchCriteria::TermMask(std::string_view upperLine) const {
  uint16_t mask = 0;
  for (int t = 0; t < kSearchTerms; ++t)
    if (ContainsTerm(UpperTerms[t], upperLine)) mask |= static_cast<uint16_t>(1u << t);
  return mask;
}

bool TSearchCriteria::MatchesTermMask(uint16_t mask) const {
  bool groups[3];
  bool groupHasTerms[3];
  for (int g = 0; g < 3; ++g) {
    groupHasTerms[g] = false;
    groups[g] = false;
    for (int t = 3 * g; t < 3 * g + 3; ++t) {
      if (UpperTerms[t].empty()) continue;
      groupHasTerms[g] = true;
      if (mask & (1u << t)) groups[g] = true;
    }
    if (!groupHasTerms[g]) groups[g] = true;
  }
  if (!groups[0] || !groups[1]) return false;
  if (!groupHasTerms[2]) return true;
  return Negate ? !groups[2] : groups[2];
}

bool TSearchCriteria::MatchesUpper(std::string_view upperLine) const {
  return MatchesTermMask(TermMask(upperLine));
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

bool PeriodRecords(TReaderStore& store, TDateTime from, TDateTime to, int64_t& fromIndex,
                   int64_t& toIndex) {
  // Records are stamped in whole milliseconds: half a millisecond before
  // the period's first and after its last one lies between two stamps.
  constexpr TDateTime kHalfMs = 0.5 / 86400000.0;
  const TDateTime start = from - kHalfMs;
  const TDateTime end = to + 1.0 / 86400.0 - kHalfMs;
  TDateTime fromTime = 0, toTime = 0;
  // Each finds the first record later than its time, else the newest.
  store.FindRecordByTime(start, fromIndex, fromTime);
  store.FindRecordByTime(end, toIndex, toTime);
  const bool any = fromTime > start && fromTime < end;
  if (any && toTime > end) toIndex = store.WrapRecordIndex(toIndex - 1);
  return any;
}

namespace {

// Where the writer may have been writing while a block was read: from the
// pointer seen before the read (the one read after the previous block, or
// before the walk) to the pointer seen after it and one run past that, which
// the writer can put into the data file before its pointer covers it. Only
// a record in that stretch can be torn in the block; the others were whole
// when the block was read.
class TWriterReach {
 public:
  TWriterReach(TReaderStore& store, int64_t margin) : store_(store), margin_(margin) {
    haveBefore_ = store_.Store().PeekWriteIndex(before_);
  }

  // Right after a block was read.
  void BlockRead() {
    int64_t after = 0;
    const bool haveAfter = store_.Store().PeekWriteIndex(after);
    from_ = store_.WrapRecordIndex(before_);
    reach_ = haveBefore_ && haveAfter ? store_.WrapRecordIndex(after - before_) + margin_ : -1;
    before_ = after;
    haveBefore_ = haveAfter;
  }
  // Whether the writer may have been writing the record while its block was
  // read; also when a pointer could not be read.
  bool MayBeTorn(int64_t recNo) const {
    const int64_t count = store_.RecordCount();
    if (reach_ < 0 || reach_ >= count - 1) return true;
    // Both lie in the ring: no division needed.
    const int64_t distance = recNo >= from_ ? recNo - from_ : recNo - from_ + count;
    return distance >= 1 && distance <= reach_;
  }

 private:
  TReaderStore& store_;
  const int64_t margin_;
  int64_t before_ = 0;
  bool haveBefore_ = false;
  int64_t from_ = 0;
  int64_t reach_ = -1;  // -1: unknown
};

// Hits the writer may have been rewriting, read once more under the lock
// and tested again. The stretch of the block from such a hit down to the
// last record of the writer's reach (not past the ring's end) is read at
// once, under one lock, so a frequent term costs one locked read per
// stretch, not one per hit. When that read cannot be had (a lock held for
// long), each hit of the stretch is read on its own, so a record held
// long costs only its own hit.
class TRereader {
 public:
  TRereader(TReaderStore& store, const TSearchCriteria& criteria)
      : store_(store), criteria_(criteria) {}

  // Before the hits of the next block.
  void NewBlock() { high_ = -1; }
  // Record j of the block that starts at record `first`, afresh into the
  // entry; false when it cannot be read or no longer matches.
  bool Reread(const TWriterReach& writer, int64_t first, int64_t j, TQuorRec& entry) {
    const int64_t count = store_.RecordCount();
    const auto recNoOf = [&](int64_t k) {
      return first + k < count ? first + k : first + k - count;
    };
    const int64_t recNo = recNoOf(j);
    if (j < low_ || j > high_) {
      const int64_t ringStart = first + j >= count ? count - first : 0;  // block place of record 0
      int64_t low = j;
      while (low > ringStart && writer.MayBeTorn(recNoOf(low - 1))) --low;
      low_ = low;
      high_ = j;
      have_ = store_.ReadRecordsLocked(buffer_, recNo - (j - low), j - low + 1);
    }
    if (have_)
      store_.RecordToQuorRec(buffer_.data() + (j - low_) * store_.RecordSize(), entry);
    else if (!store_.ReadQuorRec(entry, recNo))
      return false;
    UpperInto(entry.Line.Text, upper_);
    return criteria_.MatchesUpper(upper_);
  }

 private:
  TReaderStore& store_;
  const TSearchCriteria& criteria_;
  int64_t low_ = 0;
  int64_t high_ = -1;  // places low_ .. high_ of the block were read again; none yet
  bool have_ = false;  // and that read was had
  std::vector<char> buffer_;
  std::string upper_;
};

// Sixteen bytes at a time: the compiler maps the vector type onto the
// machine's vector registers.
using TBytes16 = unsigned char __attribute__((vector_size(16)));

inline TBytes16 Load16(const char* at) {
  TBytes16 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Bit k set where byte k of v is set.
inline uint32_t Bits16(TBytes16 v) {
#if defined(__SSE2__)
  return static_cast<uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(v)));
#else
  uint32_t bits = 0;
  for (int k = 0; k < 16; ++k)
    if (v[k]) bits |= 1u << k;
  return bits;
#endif
}

// A byte of an ASCII term in either letter case: a text byte b is that
// byte, in either case, exactly when (b | CaseBit) == Lower. Letters have
// CaseBit 0x20 (only 'X' and 'x' give 'x' then); other bytes have none.
struct TCaseless {
  unsigned char Lower = 0;
  unsigned char CaseBit = 0;
  explicit TCaseless(unsigned char upperCase) {
    const bool letter = upperCase >= 'A' && upperCase <= 'Z';
    CaseBit = letter ? 0x20 : 0;
    Lower = static_cast<unsigned char>(upperCase | CaseBit);
  }
};

// The places where a term can start: its first byte there and its last
// byte length - 1 further on, in either case. From place i on, the first
// 64 places (from i) of which one or more are such a place, as bits (bit k:
// place i + k); the places of fewer than 64 left before `starts` are all
// given as candidates. Returns that i, or `starts` when none is left.
using TFindCandidates = std::size_t (*)(const char* block, std::size_t i, std::size_t starts,
                                        std::size_t length, TCaseless first, TCaseless last,
                                        uint64_t& bits);

inline uint64_t RestAsCandidates(std::size_t i, std::size_t starts) {
  const std::size_t left = starts - i;
  return left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
}

std::size_t FindCandidates16(const char* block, std::size_t i, std::size_t starts,
                             std::size_t length, TCaseless first, TCaseless last, uint64_t& bits) {
  TBytes16 firstLower, firstCase, lastLower, lastCase;
  for (std::size_t k = 0; k < sizeof(TBytes16); ++k) {
    firstLower[k] = first.Lower;
    firstCase[k] = first.CaseBit;
    lastLower[k] = last.Lower;
    lastCase[k] = last.CaseBit;
  }
  const auto at16 = [&](const char* p) {
    return Bits16(reinterpret_cast<TBytes16>((Load16(p) | firstCase) == firstLower) &
                  reinterpret_cast<TBytes16>((Load16(p + length - 1) | lastCase) == lastLower));
  };
  for (; i + 64 <= starts; i += 64) {
    const char* p = block + i;
    bits = at16(p) | uint64_t{at16(p + 16)} << 16 | uint64_t{at16(p + 32)} << 32 |
           uint64_t{at16(p + 48)} << 48;
    if (bits != 0) return i;
  }
  if (i < starts) bits = RestAsCandidates(i, starts);
  return std::min(i, starts);
}

#if defined(__x86_64__)
// The same 32 bytes at a time, for processors that have AVX2.
__attribute__((target("avx2"))) std::size_t FindCandidates32(const char* block, std::size_t i,
                                                             std::size_t starts, std::size_t length,
                                                             TCaseless first, TCaseless last,
                                                             uint64_t& bits) {
  const __m256i firstLower = _mm256_set1_epi8(static_cast<char>(first.Lower));
  const __m256i firstCase = _mm256_set1_epi8(static_cast<char>(first.CaseBit));
  const __m256i lastLower = _mm256_set1_epi8(static_cast<char>(last.Lower));
  const __m256i lastCase = _mm256_set1_epi8(static_cast<char>(last.CaseBit));
  const auto at32 = [&](const char* p) __attribute__((target("avx2"))) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + length - 1));
    const __m256i both =
        _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, firstCase), firstLower),
                         _mm256_cmpeq_epi8(_mm256_or_si256(b, lastCase), lastLower));
    return static_cast<uint32_t>(_mm256_movemask_epi8(both));
  };
  for (; i + 64 <= starts; i += 64) {
    const char* p = block + i;
    bits = at32(p) | uint64_t{at32(p + 32)} << 32;
    if (bits != 0) return i;
  }
  if (i < starts) bits = RestAsCandidates(i, starts);
  return std::min(i, starts);
}
#endif

std::atomic<bool> wideBlockScan{true};

TFindCandidates CandidateFinder() {
#if defined(__x86_64__)
  static const bool haveAvx2 = __builtin_cpu_supports("avx2");
  if (haveAvx2 && wideBlockScan.load(std::memory_order_relaxed)) return FindCandidates32;
#endif
  return FindCandidates16;
}

// An ASCII term ready to be compared 16 bytes at a time with text in either
// letter case: the bytes of chunk c are Lower[c] where (text | CaseBit[c])
// equals them; places past the term's end are no part of the comparison.
class TCaselessTerm {
 public:
  explicit TCaselessTerm(const std::string& upperTerm) : length_(upperTerm.size()) {
    const std::size_t chunks = (length_ + sizeof(TBytes16) - 1) / sizeof(TBytes16);
    lower_.assign(chunks, TBytes16{});
    caseBit_.assign(chunks, TBytes16{});
    for (std::size_t k = 0; k < length_; ++k) {
      const TCaseless b(static_cast<unsigned char>(upperTerm[k]));
      lower_[k / sizeof(TBytes16)][k % sizeof(TBytes16)] = b.Lower;
      caseBit_[k / sizeof(TBytes16)][k % sizeof(TBytes16)] = b.CaseBit;
    }
    const std::size_t tail = length_ % sizeof(TBytes16);
    lastMask_ = tail == 0 ? 0xFFFF : (1u << tail) - 1;
  }
  // The bytes a comparison reads from its place on.
  std::size_t Reach() const { return lower_.size() * sizeof(TBytes16); }
  // Whether the term stands at p; Reach() bytes from p must be readable.
  bool At(const char* p) const {
    const std::size_t last = lower_.size() - 1;
    for (std::size_t c = 0; c < last; ++c)
      if (Bits16(reinterpret_cast<TBytes16>((Load16(p) | caseBit_[c]) == lower_[c])) != 0xFFFF)
        return false;
      else
        p += sizeof(TBytes16);
    return (Bits16(reinterpret_cast<TBytes16>((Load16(p) | caseBit_[last]) == lower_[last])) &
            lastMask_) == lastMask_;
  }
  // The same byte by byte, for a place too near the block's end.
  bool AtNearEnd(const char* p) const {
    for (std::size_t k = 0; k < length_; ++k) {
      const TBytes16& lower = lower_[k / sizeof(TBytes16)];
      const TBytes16& caseBit = caseBit_[k / sizeof(TBytes16)];
      if ((static_cast<unsigned char>(p[k]) | caseBit[k % sizeof(TBytes16)]) !=
          lower[k % sizeof(TBytes16)])
        return false;
    }
    return true;
  }

 private:
  std::size_t length_;
  std::vector<TBytes16> lower_;
  std::vector<TBytes16> caseBit_;
  uint32_t lastMask_ = 0;
};

// Whether a NUL lies among the n bytes from p; a hit's check, so kept
// inline: 16 bytes at a time, the last 16 overlapping.
inline bool HasNul(const char* p, std::size_t n) {
  const TBytes16 zero{};
  if (n < sizeof(TBytes16)) {
    for (std::size_t k = 0; k < n; ++k)
      if (p[k] == 0) return true;
    return false;
  }
  for (std::size_t k = 0; k + sizeof(TBytes16) <= n; k += sizeof(TBytes16))
    if (Bits16(reinterpret_cast<TBytes16>(Load16(p + k) == zero))) return true;
  return Bits16(reinterpret_cast<TBytes16>(Load16(p + n - sizeof(TBytes16)) == zero)) != 0;
}

// Whether the case table maps a byte below 128 to one above, or back: then
// upper-casing a line must go through the table for every byte.
bool CaseTableCrossesAscii() {
  static const bool crosses = [] {
    for (int c = 0; c < 256; ++c)
      if ((c < 0x80) != (static_cast<unsigned char>(UpperChar(static_cast<char>(c))) < 0x80))
        return true;
    return false;
  }();
  return crosses;
}

// Which records of a block match. The terms of one group that every match
// must hold (group 1, else group 2) are found by scanning the whole block
// for each of them, as grep scans a file, rather than record by record; an
// occurrence counts where it lies within a record's text. Only a record that
// holds one of them is tested against the rest of the expression. Without
// such a group (only group 3), every record is tested.
class TBlockMatcher {
 public:
  TBlockMatcher(const TSearchCriteria& criteria, int recordSize)
      : criteria_(criteria), recordSize_(recordSize) {
    // Terms of ASCII only are found in text upper-cased by arithmetic: the
    // case table maps no byte into ASCII or out of it.
    fullTable_ = CaseTableCrossesAscii();
    for (const std::string& t : criteria_.UpperTerms)
      for (const char c : t)
        if (static_cast<unsigned char>(c) >= 0x80) fullTable_ = true;
    for (int g = 0; g < 2 && scanned_ == 0; ++g)
      for (int t = 3 * g; t < 3 * g + 3; ++t)
        if (!criteria_.UpperTerms[t].empty()) scanned_ |= static_cast<uint16_t>(1u << t);
    uint16_t all = 0;
    for (int t = 0; t < kSearchTerms; ++t)
      if (!criteria_.UpperTerms[t].empty()) all |= static_cast<uint16_t>(1u << t);
    scannedOnly_ = scanned_ == all;
    for (unsigned mask = 0; mask < matches_.size(); ++mask)
      matches_[mask] = criteria_.MatchesTermMask(static_cast<uint16_t>(mask));
  }

  void Scan(const char* block, int64_t records) {
    block_ = block;
    const auto bytes = static_cast<std::size_t>(records * recordSize_);
    masks_.assign(static_cast<std::size_t>(records), 0);
    candidates_.assign(static_cast<std::size_t>((records + 63) / 64), 0);
    if (scanned_ == 0) return;
    if (fullTable_) {
      upper_.resize(bytes);
      const auto& table = UpperTable();
      const auto* s = reinterpret_cast<const unsigned char*>(block);
      for (std::size_t i = 0; i < bytes; ++i) upper_[i] = table[s[i]];
    }
    for (int t = 0; t < kSearchTerms; ++t) {
      const auto bit = static_cast<uint16_t>(1u << t);
      if (!(scanned_ & bit)) continue;
      const std::string& term = criteria_.UpperTerms[t];
      if (term.find('\0') != std::string::npos) continue;  // no text holds a NUL
      if (fullTable_)
        MarkFolded(block, term, bit);
      else
        MarkAscii(block, bytes, term, bit);
    }
  }

  // The newest record of the block at or before record j that can match:
  // one holding a scanned term, or any record when no term is scanned; -1
  // when there is none.
  int64_t PrevCandidate(int64_t j) const {
    if (scanned_ == 0 || j < 0) return j;
    auto word = static_cast<std::size_t>(j / 64);
    // The bits of records 0 .. j of the word.
    uint64_t bits = candidates_[word] & (~uint64_t{0} >> (63 - j % 64));
    for (;;) {
      if (bits != 0)
        return static_cast<int64_t>(word * 64 + 63 -
                                    static_cast<std::size_t>(__builtin_clzll(bits)));
      if (word == 0) return -1;
      bits = candidates_[--word];
    }
  }

  // Whether record j of the block matches the whole expression.
  bool Matches(int64_t j) {
    const uint16_t mask = masks_[static_cast<std::size_t>(j)];
    if (scanned_ != 0 && mask == 0) return false;
    if (scannedOnly_) return matches_[mask];
    UpperInto(RecordText(block_ + j * recordSize_, recordSize_), line_);
    return criteria_.MatchesUpper(line_);
  }

 private:
  // Whether the term at offset `at` of the block lies within its record's
  // text; then the record is marked.
  bool MarkIfInText(const char* block, std::size_t at, std::size_t length, uint16_t bit) {
    const auto size = static_cast<std::size_t>(recordSize_);
    const std::size_t j = at / size;
    const std::size_t in = at % size;
    // The term holds no NUL: it is in the text when it starts there, ends
    // within the text's room and no NUL (the text's end) comes before it.
    if (in < static_cast<std::size_t>(kRecTextOffset) ||
        in + length > static_cast<std::size_t>(kRecTextOffset + TextLengthOf(recordSize_)) ||
        HasNul(block + j * size + kRecTextOffset, in - kRecTextOffset))
      return false;
    masks_[j] |= bit;
    candidates_[j / 64] |= uint64_t{1} << (j % 64);
    return true;
  }

  // The term in the block upper-cased through the whole case table.
  void MarkFolded(const char* block, const std::string& term, uint16_t bit) {
    const char* base = upper_.data();
    const char* end = base + upper_.size();
    const char* p = base;
    const auto size = static_cast<std::size_t>(recordSize_);
    while (p < end) {
      const void* found = ::memmem(p, static_cast<std::size_t>(end - p), term.data(), term.size());
      if (!found) return;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - base);
      // One occurrence per record is enough.
      p = MarkIfInText(block, at, term.size(), bit) ? base + (at / size + 1) * size
                                                    : static_cast<const char*>(found) + 1;
    }
  }

  // An ASCII term in the raw block: places where the term's first and last
  // byte stand, in either letter case, are found many at a time, and only
  // there is the whole term compared.
  void MarkAscii(const char* block, std::size_t bytes, const std::string& term, uint16_t bit) {
    const std::size_t length = term.size();
    if (bytes < length) return;
    const std::size_t starts = bytes - length + 1;  // places a term can start at
    const auto size = static_cast<std::size_t>(recordSize_);
    const TCaseless first(static_cast<unsigned char>(term.front()));
    const TCaseless last(static_cast<unsigned char>(term.back()));
    const TCaselessTerm whole(term);
    // Places from which the vector comparison stays inside the block.
    const std::size_t vectorStarts = bytes >= whole.Reach() ? bytes - whole.Reach() + 1 : 0;
    std::size_t i = 0;
    for (;;) {
      uint64_t candidates = 0;
      i = findCandidates_(block, i, starts, length, first, last, candidates);
      if (i >= starts) return;
      std::size_t next = i + 64;
      for (; candidates != 0; candidates &= candidates - 1) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(candidates));
        const bool found = at < vectorStarts ? whole.At(block + at) : whole.AtNearEnd(block + at);
        if (found && MarkIfInText(block, at, length, bit)) {
          next = (at / size + 1) * size;  // one occurrence per record is enough
          break;
        }
      }
      i = next;
    }
  }

  const TSearchCriteria& criteria_;
  const int recordSize_;
  const TFindCandidates findCandidates_ = CandidateFinder();
  bool fullTable_ = false;
  uint16_t scanned_ = 0;  // the terms found by scanning blocks
  bool scannedOnly_ = false;
  // The rule for every set of terms a record can hold, worked out once.
  std::array<bool, 1u << kSearchTerms> matches_{};
  const char* block_ = nullptr;
  std::string upper_;
  std::string line_;
  std::vector<uint16_t> masks_;
  std::vector<uint64_t> candidates_;  // a bit per record of the block that holds a scanned term
};

}  // namespace

void SetWideBlockScan(bool on) {
  wideBlockScan.store(on, std::memory_order_relaxed);
}

void TSearcher::Walk(
    const TSearchCriteria& criteria, const TSearchRange& range, bool limitColour,
    const std::function<bool(int64_t recNo, const TQuorRec& entry, bool visible)>& visit) {
  processed_ = 0;
  Stop = false;
  if (!store_.IsOpen() || range.ToScan <= 0) return;
  const int recordSize = store_.RecordSize();
  const int64_t recordCount = store_.RecordCount();
  TWriterReach writer(store_, TQuorin::RunCapacityFor(recordSize, recordCount));
  TBlockMatcher matcher(criteria, recordSize);
  TRereader rereader(store_, criteria);
  TQuorRec entry;
  bool end = false;
  IterateBlocksBackward(
      store_.Store().DatHandle(), false, kSearchBlockBytes, recordSize, recordCount,
      store_.WrapRecordIndex(range.StartIndex), std::min(range.ToScan, recordCount),
      [&](const char* block, int64_t first, int64_t records) -> int32_t {
        writer.BlockRead();
        rereader.NewBlock();
        matcher.Scan(block, records);
        // Records j down to below are examined without a match: only the
        // progress reports of those among them fall due.
        const auto passOver = [&](int64_t j, int64_t below) {
          const int64_t count = j - below;
          if (OnProgress)
            for (int64_t due = (processed_ / kProgressEvery + 1) * kProgressEvery;
                 due <= processed_ + count; due += kProgressEvery) {
              OnProgress(due, RecordDateTime(block + (j - (due - processed_ - 1)) * recordSize));
              if (Stop) {
                processed_ = due;
                return false;
              }
            }
          processed_ += count;
          return true;
        };
        for (int64_t j = records - 1; j >= 0; --j) {
          const int64_t candidate = matcher.PrevCandidate(j);
          if (!passOver(j, candidate)) return 1;
          j = candidate;
          if (j < 0) break;
          const char* bytes = block + j * recordSize;
          const int64_t recNo = first + j < recordCount ? first + j : first + j - recordCount;
          ++processed_;
          if (matcher.Matches(j)) {
            // A record the writer may have been rewriting while the block was
            // read is read once more under the lock and tested again, so a
            // torn text is never reported; the others stand as read.
            bool whole = true;
            if (writer.MayBeTorn(recNo))
              whole = rereader.Reread(writer, first, j, entry);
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
          if (end || Stop) return 1;
        }
        return 0;
      });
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
