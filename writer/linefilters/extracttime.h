// The Extract time filter keeps the machine's clock in step with the
// equipment whose lines are recorded: it finds a date and a time written in
// a line by user-given formats and, when they differ from the clock, sets
// the local date or time through the injected clock setter and may announce
// the change with a line of its own. It never changes the line it reads.
//
// Thread: user-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "writer/filters/filter.h"
#include "writer/linefilters/services.h"

namespace quorin {

// One part of a date or time format.
struct TTimeField {
  char Letter = 0;     // d m y; h or H, m, s, t
  int Position = 0;    // 1-based position in the format; 999 for an absent AM/PM part
  int Length = 0;      // repeated letters
  char Separator = 0;  // the character after the letters; blank at the end
  // 0 absent, 1 exactly one letter, 2 one or two digits, 3 exactly two
  // digits or letters, 4 exactly four digits.
  uint8_t Mode = 0;
};

// A parsed format; an invalid one never matches.
struct TDateLayout {
  bool Valid = false;
  std::array<TTimeField, 3> Fields{};  // sorted by Position
};

struct TTimeLayout {
  bool Valid = false;
  char HourLetter = 0;                 // h: 12-hour clock, H: 24-hour clock
  std::array<TTimeField, 4> Fields{};  // sorted by Position, an absent AM/PM last
};

bool ParseDateFormat(std::string_view format, TDateLayout& layout);
bool ParseTimeFormat(std::string_view format, TTimeLayout& layout);

struct TFoundDate {
  int Year = 0, Month = 0, Day = 0;
};
struct TFoundTime {
  int Hour = 0, Minute = 0, Second = 0;
};

// The first valid date in the line; a two-digit year lands within 50 years
// of currentYear.
bool FindDate(std::string_view line, const TDateLayout& layout, int currentYear, TFoundDate& date);
// The first valid time in the line; 12 AM is hour 0, 12 PM hour 12.
bool FindTime(std::string_view line, const TTimeLayout& layout, TFoundTime& time);

class TExtractTimeFilter : public TFilter {
 public:
  explicit TExtractTimeFilter(const TLineFilterServices& services = NoLineFilterServices());

  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Extract time"; }
  std::string ClassName() const override { return "TExtractTimeFilter"; }
  bool HasSettings() const override { return !DateFormat.empty() || !TimeFormat.empty(); }
  bool LeavesLineAlone(const std::string&) const override {
    return DateFormat.empty() && TimeFormat.empty() && MinimumTimeDiff > 0;
  }

  // Parses the two formats; an invalid one gives a layout that never matches.
  void Prepare();

  std::string DateFormat;
  std::string TimeFormat;
  TDateLayout DateLayout;
  TTimeLayout TimeLayout;
  int MinimumTimeDiff = 5;  // seconds
  bool InsertTime = true;
  std::string InsertTimeText = "PC time was adjusted to %s";
  bool InsertDate = true;
  std::string InsertDateText = "PC date was adjusted to %s";

 private:
  // Sets the clock; a failure is logged and announced once until the clock
  // could be set again (or the reason changes).
  void SetClock(TDateTime value, bool isDate);
  void Announce(bool insert, const std::string& text);

  const TLineFilterServices& services_;
  std::string lastFailure_;
};

}  // namespace quorin
