/*
 * Finds a date and a time in each line using user-given format strings, and sets the local clock
 * through the injected services when they disagree with it. Prepare turns DateFormat and
 * TimeFormat into layouts of fields, each with a 1-based position, a run length, the following
 * separator and a mode saying how many digits or AM/PM letters must match. FindDate and FindTime
 * try every occurrence of the first field's separator, read the first field backwards and the rest
 * forwards, and keep the first candidate that passes the range checks. Process handles the date
 * before the time, and SetClock announces successes and silences repeated failures. Prepare must
 * run after the formats change.
 */
#include "writer/linefilters/extracttime.h"

#include <algorithm>
#include <cmath>

#include "common/xmldoc.h"

namespace quorin {
namespace {

constexpr int kSecondsPerDay = 86400;
// Times this close to midnight are never taken: the line and the clock may
// lie on two sides of the day's end.
constexpr int kDayEdgeSeconds = 60;

// The part of the format written with letter: its first occurrence and the
// run of equal letters there. False when the letter is absent.
bool FindField(std::string_view format, char letter, TTimeField& field) {
  // Only the first occurrence counts: in "dd.mm.yyyy" the letter m gives Position 4, Length 2 and
  // Separator '.'.
  const std::size_t at = format.find(letter);
  if (at == std::string_view::npos) return false;
  std::size_t end = at;
  while (end < format.size() && format[end] == letter) ++end;
  field.Letter = letter;
  field.Position = static_cast<int>(at) + 1;
  field.Length = static_cast<int>(end - at);
  field.Separator = end < format.size() ? format[end] : ' ';
  return true;
}

uint8_t DigitMode(int length) {
  // A single letter allows one or two digits (mode 2), and a double letter demands exactly two
  // (mode 3).
  return static_cast<uint8_t>(length == 1 ? 2 : 3);
}

template <std::size_t N>
void SortByPosition(std::array<TTimeField, N>& fields) {
  std::stable_sort(fields.begin(), fields.end(), [](const TTimeField& a, const TTimeField& b) {
    return a.Position < b.Position;
  });
}

struct Read {
  int Count = 0;
  int Value = 0;
};

// Reads one field from the line, starting at zero-based index `start`,
// forwards or backwards. False when the text there does not fit the mode.
bool ReadField(std::string_view line, long start, bool forwards, const TTimeField& f, Read& r) {
  r = Read{};
  const long len = static_cast<long>(line.size());
  if (f.Letter == 't') {
    // An absent AM/PM part reads nothing and always fits.
    if (f.Mode == 0) return true;
    std::string letters;
    for (long i = start; i >= 0 && i < len && letters.size() < 2; i += forwards ? 1 : -1) {
      // Clearing bit 0x20 folds lower case to upper, so "pm" reads as PM; at most two letters are
      // taken.
      const char c = static_cast<char>(line[static_cast<std::size_t>(i)] & ~0x20);
      if (c != 'A' && c != 'M' && c != 'P') break;
      if (forwards)
        letters += c;
      else
        letters.insert(letters.begin(), c);
    }
    r.Count = static_cast<int>(letters.size());
    if (f.Mode == 1 && r.Count != 1) return false;
    if (f.Mode == 3 && !(letters == "AM" || letters == "PM")) return false;
    if (f.Mode != 1 && f.Mode != 3) return false;
    // The value is 0 for a leading A and 1 otherwise.
    r.Value = letters[0] == 'A' ? 0 : 1;
    return true;
  }
  std::string digits;
  // Up to six digits are gathered in text order even when reading backwards, so a run longer than
  // the mode allows fails the count: "123" does not fit mode 3.
  for (long i = start; i >= 0 && i < len && digits.size() < 6; i += forwards ? 1 : -1) {
    const char c = line[static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') break;
    if (forwards)
      digits += c;
    else
      digits.insert(digits.begin(), c);
  }
  r.Count = static_cast<int>(digits.size());
  bool ok = false;
  switch (f.Mode) {
    case 2:
      ok = r.Count == 1 || r.Count == 2;
      break;
    case 3:
      ok = r.Count == 2;
      break;
    case 4:
      ok = r.Count == 4;
      break;
    default:
      ok = false;
  }
  if (!ok) return false;
  r.Value = std::stoi(digits);
  return true;
}

// Reads every field around the separator at zero-based index p: the first
// backwards from p-1, the next ones forwards, each one character after the
// digits of the one before.
template <std::size_t N>
bool ReadFieldsAt(std::string_view line, long p, const std::array<TTimeField, N>& fields,
                  std::array<Read, N>& reads) {
  // Each later field starts one past the previous field's digits, skipping a single character of
  // any kind, so only the first separator is checked. For "12.05.2024" with p=2 this reads 12,
  // then 05 from index 3, then 2024 from index 6.
  if (!ReadField(line, p - 1, false, fields[0], reads[0])) return false;
  long start = p + 1;
  for (std::size_t k = 1; k < N; ++k) {
    if (!ReadField(line, start, true, fields[k], reads[k])) return false;
    start += reads[k].Count + 1;
  }
  return true;
}

bool ValidDate(int y, int m, int d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // This is the Gregorian rule: 2000 is a leap year and 1900 is not, so 29.02.1900 is rejected.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

int SecondsOfDay(TDateTime t) {
  const double frac = t - std::floor(t);
  // TDateTime counts days, so the fraction times 86400 is the second of the day; the modulo turns
  // a rounding up to 86400 into 0.
  return static_cast<int>(std::lround(frac * kSecondsPerDay)) % kSecondsPerDay;
}

std::string NoticeText(const std::string& text, const std::string& stamp) {
  std::string out = text;
  const std::size_t at = out.find("%s");
  // Only the first %s is replaced; a text without one is returned unchanged.
  if (at != std::string::npos) out.replace(at, 2, stamp);
  return out;
}

}  // namespace

bool ParseDateFormat(std::string_view format, TDateLayout& layout) {
  // The output is reset first, so any failure leaves a layout that never matches.
  layout = TDateLayout{};
  TDateLayout l;
  const char letters[] = {'d', 'm', 'y'};
  for (std::size_t i = 0; i < 3; ++i) {
    TTimeField& f = l.Fields[i];
    if (!FindField(format, letters[i], f)) return false;
    if (letters[i] == 'y') {
      if (f.Length != 2 && f.Length != 4) return false;
      // Two year letters demand exactly two digits (mode 3) and four demand exactly four (mode 4);
      // day and month allow at most two letters.
      f.Mode = static_cast<uint8_t>(f.Length == 2 ? 3 : 4);
    } else {
      if (f.Length > 2) return false;
      f.Mode = DigitMode(f.Length);
    }
  }
  SortByPosition(l.Fields);
  l.Valid = true;
  layout = l;
  return true;
}

bool ParseTimeFormat(std::string_view format, TTimeLayout& layout) {
  layout = TTimeLayout{};
  TTimeLayout l;
  TTimeField& hour = l.Fields[0];
  // Lower-case h is tried first, so with both letters present the 12-hour clock wins.
  if (!FindField(format, 'h', hour) && !FindField(format, 'H', hour)) return false;
  l.HourLetter = hour.Letter;
  if (!FindField(format, 'm', l.Fields[1]) || !FindField(format, 's', l.Fields[2])) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (l.Fields[i].Length > 2) return false;
    l.Fields[i].Mode = DigitMode(l.Fields[i].Length);
  }
  TTimeField& ampm = l.Fields[3];
  if (FindField(format, 't', ampm)) {
    if (ampm.Length > 2) return false;
    ampm.Mode = static_cast<uint8_t>(ampm.Length == 1 ? 1 : 3);
  } else {
    // Without an AM/PM part, a mode-0 field at position 999 sorts last and reads nothing.
    ampm = TTimeField{'t', 999, 0, ' ', 0};
  }
  SortByPosition(l.Fields);
  l.Valid = true;
  layout = l;
  return true;
}

bool FindDate(std::string_view line, const TDateLayout& layout, int currentYear, TFoundDate& date) {
  if (!layout.Valid) return false;
  const char sep = layout.Fields[0].Separator;
  // Position 0 is skipped because the first field needs at least one character before the
  // separator.
  for (long p = 1; p < static_cast<long>(line.size()); ++p) {
    if (line[static_cast<std::size_t>(p)] != sep) continue;
    std::array<Read, 3> reads;
    if (!ReadFieldsAt(line, p, layout.Fields, reads)) continue;
    TFoundDate d;
    for (std::size_t k = 0; k < 3; ++k) {
      switch (layout.Fields[k].Letter) {
        case 'd':
          d.Day = reads[k].Value;
          break;
        case 'm':
          d.Month = reads[k].Value;
          break;
        default:
          d.Year = reads[k].Value;
      }
    }
    // A year below 100 takes the century of currentYear and moves by 100 when more than 50 years
    // off: with 2024, 99 becomes 1999 and 70 stays 2070. A four-digit "0024" is windowed the same
    // way.
    if (d.Year < 100) {
      d.Year += (currentYear / 100) * 100;
      if (currentYear - d.Year > 50) d.Year += 100;
      if (currentYear - d.Year < -50) d.Year -= 100;
    }
    // A failed range check here or in FindTime lets the scan move on to the next separator.
    if (!ValidDate(d.Year, d.Month, d.Day)) continue;
    date = d;
    return true;
  }
  return false;
}

bool FindTime(std::string_view line, const TTimeLayout& layout, TFoundTime& time) {
  if (!layout.Valid) return false;
  const char sep = layout.Fields[0].Separator;
  for (long p = 1; p < static_cast<long>(line.size()); ++p) {
    if (line[static_cast<std::size_t>(p)] != sep) continue;
    std::array<Read, 4> reads;
    if (!ReadFieldsAt(line, p, layout.Fields, reads)) continue;
    TFoundTime t;
    int marker = -1;  // no AM/PM
    for (std::size_t k = 0; k < 4; ++k) {
      const TTimeField& f = layout.Fields[k];
      if (f.Letter == 'h' || f.Letter == 'H')
        t.Hour = reads[k].Value;
      else if (f.Letter == 'm')
        t.Minute = reads[k].Value;
      else if (f.Letter == 's')
        t.Second = reads[k].Value;
      else if (f.Mode != 0)
        marker = reads[k].Value;
    }
    // On a 12-hour clock 12 AM is midnight and 12 PM noon, whichever
    // order the format writes its parts in.
    if (layout.HourLetter == 'h' && marker >= 0 && t.Hour <= 12) {
      // For example, 3:05:00 PM gives hour 15, while an hour above 12 is taken as read whatever
      // the marker.
      if (marker == 1 && t.Hour < 12) t.Hour += 12;
      if (marker == 0 && t.Hour == 12) t.Hour = 0;
    }
    if (t.Hour > 23 || t.Minute > 59 || t.Second > 59) continue;
    time = t;
    return true;
  }
  return false;
}

// Only a reference to the services is kept, so they must outlive the filter.
TExtractTimeFilter::TExtractTimeFilter(const TLineFilterServices& services) : services_(services) {}

void TExtractTimeFilter::Prepare() {
  ParseDateFormat(DateFormat, DateLayout);
  ParseTimeFormat(TimeFormat, TimeLayout);
}

void TExtractTimeFilter::Process(int, int, const std::string&) {
  // A zero or negative minimum is raised to 1 in the setting itself, so a clock one second off is
  // never set.
  if (MinimumTimeDiff <= 0) MinimumTimeDiff = 1;
  bool dateInLine = false;
  if (!DateFormat.empty()) {
    const TDateTime now = services_.NowDateTime();
    const DateTimeParts today = DecodeDateTime(now);
    TFoundDate d;
    dateInLine = FindDate(Text, DateLayout, today.Year, d);
    // The new value keeps today's time of day and swaps in the found year, month and day.
    if (dateInLine && (d.Year != today.Year || d.Month != today.Month || d.Day != today.Day)) {
      DateTimeParts next = today;
      next.Year = d.Year;
      next.Month = d.Month;
      next.Day = d.Day;
      SetClock(EncodeDateTime(next), true);
    }
  }
  if (!TimeFormat.empty()) {
    TFoundTime t;
    if (!FindTime(Text, TimeLayout, t)) return;
    // The clock is read again here, after any date change above.
    const TDateTime now = services_.NowDateTime();
    const int nowSeconds = SecondsOfDay(now);
    const int foundSeconds = t.Hour * 3600 + t.Minute * 60 + t.Second;
    const auto nearEdge = [](int s) {
      return s < kDayEdgeSeconds || s > kSecondsPerDay - kDayEdgeSeconds;
    };
    // Both times must lie more than a minute from midnight, so a line stamped 23:59:30 is never
    // acted on.
    if (nearEdge(nowSeconds) || nearEdge(foundSeconds)) return;
    // Without a date in the line, the found time on the day that brings it
    // nearest to the clock: a line written just before midnight read just
    // after it (or the reverse) is seconds off, not a day. A date in the
    // line has already set the day the time belongs to.
    int diff = foundSeconds - nowSeconds;
    int dayShift = 0;
    // For example, with the clock at 00:02:00 (120 s) and the line at 23:58:10 (86290 s), diff
    // 86170 exceeds half a day and becomes -230 with dayShift -1, so the clock moves to 23:58:10
    // of the previous day.
    if (!dateInLine && diff > kSecondsPerDay / 2) {
      diff -= kSecondsPerDay;
      dayShift = -1;
    } else if (!dateInLine && diff < -kSecondsPerDay / 2) {
      diff += kSecondsPerDay;
      dayShift = 1;
    }
    if (std::abs(diff) <= MinimumTimeDiff) return;
    DateTimeParts parts = DecodeDateTime(now);
    parts.Hour = t.Hour;
    parts.Minute = t.Minute;
    parts.Second = t.Second;
    // Adding dayShift moves whole days because TDateTime counts in days.
    SetClock(EncodeDateTime(parts) + dayShift, false);
  }
}

void TExtractTimeFilter::SetClock(TDateTime value, bool isDate) {
  // This text stays the reason when no clock setter is injected; a setter receives it by reference
  // and can replace it.
  std::string errorText = "No clock setter.";
  if (services_.ClockSetter && services_.ClockSetter->SetLocalDateTime(value, errorText)) {
    lastFailure_.clear();
    // The notice's stamp is the clock as read after setting it.
    const std::string stamp = DateTimeText(services_.NowDateTime());
    if (isDate)
      Announce(InsertDate, NoticeText(InsertDateText, stamp));
    else
      Announce(InsertTime, NoticeText(InsertTimeText, stamp));
    return;
  }
  // A failure with the same reason as the last one stays silent; a success clears lastFailure_ so
  // the next failure is reported again.
  if (errorText == lastFailure_) return;
  lastFailure_ = errorText;
  const std::string what = std::string(isDate ? "PC date" : "PC time") +
                           " could not be adjusted to " + DateTimeText(value);
  if (services_.LogError) services_.LogError(what, "TExtractTimeFilter.Process", errorText);
  Announce(isDate ? InsertDate : InsertTime, what + ": " + errorText);
}

void TExtractTimeFilter::Announce(bool insert, const std::string& text) {
  if (insert && services_.InjectLine) services_.InjectLine(text);
}

void TExtractTimeFilter::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  xml::AddText(node, "DateFormat", DateFormat);
  xml::AddText(node, "TimeFormat", TimeFormat);
  xml::AddInt(node, "MinimumTimeDiff", MinimumTimeDiff);
  xml::AddBool(node, "InsertTime", InsertTime);
  xml::AddText(node, "InsertTimeText", InsertTimeText);
  xml::AddBool(node, "InsertDate", InsertDate);
  xml::AddText(node, "InsertDateText", InsertDateText);
}

void TExtractTimeFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  DateFormat = xml::ReadText(node, "DateFormat", "");
  TimeFormat = xml::ReadText(node, "TimeFormat", "");
  // Missing elements fall back to values other than the members' defaults: MinimumTimeDiff 0,
  // which Process raises to 1, and both Insert flags off.
  MinimumTimeDiff = xml::ReadInt(node, "MinimumTimeDiff", 0);
  InsertTime = xml::ReadBool(node, "InsertTime", false);
  InsertTimeText = xml::ReadText(node, "InsertTimeText", "");
  InsertDate = xml::ReadBool(node, "InsertDate", false);
  InsertDateText = xml::ReadText(node, "InsertDateText", "");
  // Parsing the loaded formats here keeps the layouts in step with them.
  Prepare();
}

}  // namespace quorin
