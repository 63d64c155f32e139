// Finding stored lines by an expression of up to nine case-insensitive
// substrings in three groups: (group 1) AND (group 2) AND [NOT] (group 3),
// each group true when one of its non-empty terms occurs (or when it has
// none). Search runs step back from a start record to the first hit; list
// runs collect every hit up to a limit. Both walk the ring backwards in
// blocks without byte-range locks. A hit in the stretch the writer may have
// been writing while its block was read (from the pointer before the read to
// one run past the pointer after it) is read once more under the lock and
// tested again, so a record the writer rewrites meanwhile is never reported
// with a torn text; every other hit stands as read.
//
// Threads: the user-interface thread (runs call OnProgress, which handles
// pending window messages, so Stop gets through).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"
#include "reader/readerstore.h"

namespace quorin {

inline constexpr int kSearchTerms = 9;
// Large enough that reading the writer's pointer once a block costs little
// beside the block's read.
inline constexpr int64_t kSearchBlockBytes = 1 << 20;
inline constexpr int kProgressEvery = 300;

class TSearchCriteria {
 public:
  std::array<std::string, kSearchTerms> Terms;       // as typed, Windows-1252
  std::array<std::string, kSearchTerms> UpperTerms;  // filled by PrepareTerms
  bool Negate = false;

  void PrepareTerms();
  // Terms from fields 1..9 of a saved search text, Negate from field 10.
  void LoadFromText(std::string_view text);
  bool AllTermsEmpty() const;
  // The match rule on a line (not upper-cased yet).
  bool Matches(std::string_view line) const;
  // The match rule on a line already upper-cased.
  bool MatchesUpper(std::string_view upperLine) const;
  // Bit t set when term t (not empty) occurs in the upper-cased line.
  uint16_t TermMask(std::string_view upperLine) const;
  // The match rule on the terms a line holds.
  bool MatchesTermMask(uint16_t mask) const;
  static bool ContainsTerm(std::string_view term, std::string_view text);
  // "(T1 OR T2) AND (T4) ANDNOT (T7)" from the terms as typed.
  std::string ExpressionText() const;
};

// A saved search: the 17 ";"-separated fields of the settings value.
struct TSavedSearch {
  std::array<std::string, kSearchTerms> Terms;
  bool Negate = false;
  bool LimitTime = false;
  TDateTime FromDate = 0, FromTime = 0, ToDate = 0, ToTime = 0;
  std::string ListLimit = "100";
  bool NewestFirst = false;

  std::string ToText() const;
  // False with a message when a date field is no number.
  bool FromText(std::string_view text, std::string& errorText);
};

// A date-time as the saved search writes it: "4.53215000000000E+004".
std::string DateTimeFieldText(TDateTime value);
bool ParseDateTimeField(std::string_view text, TDateTime& value);

// Where a run starts and how many records it examines, going to older records.
struct TSearchRange {
  int64_t StartIndex = 0;
  int64_t ToScan = 0;
};

// The range of a run. Without a period: the whole ring from the newest
// record (fromNewest) or from the record before the last hit. With a period
// FromIndex..ToIndex (wrapping round the ring's end when ToIndex <= FromIndex):
// from ToIndex, or from before the last hit when that lies inside; a last hit
// on the period's first record leaves nothing to examine.
TSearchRange SearchRange(const TReaderStore& store, bool limitTime, bool fromNewest,
                         int64_t lastPos, int64_t newest, int64_t fromIndex, int64_t toIndex);

// The records of a period given in the whole seconds the window shows:
// from the first record stamped in from's second or later to the last one
// stamped in to's second or earlier (from <= to). False, with the indexes
// as found, when no record lies in the period.
bool PeriodRecords(TReaderStore& store, TDateTime from, TDateTime to, int64_t& fromIndex,
                   int64_t& toIndex);

// Whether runs started from now on scan blocks 32 places at a time where
// the processor can (the default) or 16 at a time as on every processor;
// tests check both ways.
void SetWideBlockScan(bool on);

class TSearcher {
 public:
  explicit TSearcher(TReaderStore& store) : store_(store) {}

  // Called every 300 records and at a hit with the records examined and the
  // time of the record at hand; may set Stop.
  std::function<void(int64_t processed, TDateTime recordTime)> OnProgress;
  // Whether a colour group is shown in the main window.
  std::function<bool(uint8_t colorNo)> GroupVisible;
  bool Stop = false;

  struct Hit {
    int64_t RecNo = -1;  // -1: none
    uint8_t ColorNo = 0;
    bool Visible = true;
  };
  // The first hit going back from the range's start; with limitColour only
  // records of shown groups count.
  Hit Search(const TSearchCriteria& criteria, const TSearchRange& range, bool limitColour);
  // The texts of the newest hits of the range, at most max(limit, 1),
  // newest first or oldest first.
  std::vector<std::string> List(const TSearchCriteria& criteria, const TSearchRange& range,
                                bool limitColour, int64_t limit, bool newestFirst);
  // The same hits told one by one as they are found, newest first; how many.
  int64_t ListEach(const TSearchCriteria& criteria, const TSearchRange& range, bool limitColour,
                   int64_t limit, const std::function<void(const std::string& text)>& onLine);
  int64_t Processed() const { return processed_; }

 private:
  // Walks the range; visit gets each match that is known whole and returns
  // true to end the walk.
  void Walk(const TSearchCriteria& criteria, const TSearchRange& range, bool limitColour,
            const std::function<bool(int64_t recNo, const TQuorRec& entry, bool visible)>& visit);

  TReaderStore& store_;
  int64_t processed_ = 0;
};

}  // namespace quorin
