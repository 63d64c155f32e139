// Any date format, time format and line: parsing and matching never crash,
// and whatever is found is a valid date or time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "writer/linefilters/extracttime.h"

// The input is split at its first two newlines into a date format, a time format and a line. With
// fewer than two newlines the line is the whole input, and with none the time format is empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t a = in.find('\n');
  const std::size_t b = a == std::string_view::npos ? a : in.find('\n', a + 1);
  const std::string_view dateFormat = in.substr(0, a);
  const std::string_view timeFormat =
      a == std::string_view::npos ? std::string_view() : in.substr(a + 1, b - a - 1);
  const std::string_view line = b == std::string_view::npos ? in : in.substr(b + 1);
  quorin::TDateLayout d;
  quorin::TTimeLayout t;
  quorin::ParseDateFormat(dateFormat, d);
  quorin::ParseTimeFormat(timeFormat, t);
  quorin::TFoundDate fd;
  // Any date that is found must lie in months 1–12 and days 1–31. Aborting makes the fuzzer report
  // the input.
  if (quorin::FindDate(line, d, 2026, fd) &&
      (fd.Month < 1 || fd.Month > 12 || fd.Day < 1 || fd.Day > 31))
    std::abort();
  quorin::TFoundTime ft;
  if (quorin::FindTime(line, t, ft) && (ft.Hour > 23 || ft.Minute > 59 || ft.Second > 59))
    std::abort();
  // A default-built filter, without services, is run through Prepare and Process with the same
  // formats and line.
  quorin::TExtractTimeFilter filter;
  filter.DateFormat = std::string(dateFormat);
  filter.TimeFormat = std::string(timeFormat);
  filter.Prepare();
  filter.Text = std::string(line);
  filter.Process(0, 0, filter.Text);
  return 0;
}
