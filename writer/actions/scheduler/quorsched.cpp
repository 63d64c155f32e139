#include "writer/actions/scheduler/quorsched.h"

#include <algorithm>
#include <ctime>

#include "common/convert.h"
#include "common/text.h"

namespace quorin {
namespace {

constexpr int64_t kMsPerDay = 86400000;
// Slots beyond this (the year 2255) never come; the clock's time points end
// near the year 2262.
constexpr int64_t kLastSlotMs = 9'000'000'000'000LL;

int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

int64_t ToMs(TQuorSchedule::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

TQuorSchedule::TimePoint FromMs(int64_t ms) {
  return TQuorSchedule::TimePoint(std::chrono::milliseconds(ms));
}

std::tm LocalTm(int64_t secs) {
  const auto tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

bool SameDate(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

// The first second of the local day that holds the given second: where the
// day begins in real time, however the clock's offset changes around it.
int64_t LocalDayStartSecs(int64_t secs) {
  const std::tm now = LocalTm(secs);
  const int64_t intoDay = now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec;
  // Midnight with today's offset, with the offset that midnight had, and as
  // the C library resolves it: one of them is the day's first second unless
  // the zone's rules are stranger than any known.
  const int64_t sameOffset = secs - intoDay;
  const int64_t wallMidnight = secs + now.tm_gmtoff - intoDay;
  const int64_t thenOffset = wallMidnight - LocalTm(sameOffset).tm_gmtoff;
  std::tm midnight = now;
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  midnight.tm_isdst = -1;
  const int64_t resolved = static_cast<int64_t>(std::mktime(&midnight));
  int64_t best = sameOffset;
  bool found = false;
  for (const int64_t r : {sameOffset, thenOffset, resolved}) {
    if (r > secs || !SameDate(LocalTm(r), now) || SameDate(LocalTm(r - 1), now)) continue;
    if (!found || r < best) best = r;
    found = true;
  }
  return best;
}

int64_t LocalDayStartMs(int64_t ms) {
  return LocalDayStartSecs(FloorDiv(ms, 1000)) * 1000;
}

}  // namespace

bool TQuorSchedule::IsValid() const {
  return Count > 0 && (UnitChar == 'H' || UnitChar == 'M' || UnitChar == 'S');
}

int64_t TQuorSchedule::IntervalMs() const {
  if (!IsValid()) return 0;
  const int64_t unit = UnitChar == 'H' ? 3600000 : UnitChar == 'M' ? 60000 : 1000;
  return unit * Count;
}

TQuorSchedule::TimePoint TQuorSchedule::NextDue(TimePoint now, bool afterNow) const {
  const int64_t interval = IntervalMs();
  if (interval <= 0) return TimePoint{};
  const int64_t nowMs = ToMs(now);
  const int64_t dayStart = LocalDayStartMs(nowMs);
  const int64_t offset = nowMs - dayStart;
  int64_t k = offset / interval;
  if (k * interval < offset || (afterNow && k * interval == offset)) ++k;
  int64_t slot = dayStart + k * interval;
  if (interval <= kMsPerDay) {
    // A day lasts 23 to 25 hours; 26 hours on lies in the next one.
    const int64_t nextDayStart = LocalDayStartMs(dayStart + 26 * 3600000LL);
    if (slot > nextDayStart) slot = nextDayStart;
  }
  return FromMs(std::min(slot, kLastSlotMs));
}

TQuorSchedule::TimePoint TQuorSchedule::NextRunTime() const {
  return FromMs(nextRunMs_);
}

void TQuorSchedule::SetNextRun(int64_t ms) {
  nextRunMs_ = ms;
  NextRun = ms > 0 ? DateTimeFromTimePoint(FromMs(ms)) : 0;
}

void TQuorSchedule::Recalc(TimePoint now) {
  SetNextRun(IsValid() ? ToMs(NextDue(now)) : 0);
}

void TQuorSchedule::Tick(TimePoint now) {
  const int64_t nowMs = ToMs(now);
  if (nextRunMs_ > 0 && IsValid() && seen_ && nowMs < lastSeenMs_) {
    // The clock went back. A slot that fired less than an interval ago is
    // not fired again; a longer step back starts over from the new time.
    if (lastRunMs_ > nowMs && lastRunMs_ - nowMs < IntervalMs())
      SetNextRun(ToMs(NextDue(FromMs(lastRunMs_), true)));
    else
      SetNextRun(ToMs(NextDue(now)));
  }
  seen_ = true;
  lastSeenMs_ = nowMs;
  if (nextRunMs_ > 0 && nowMs > nextRunMs_) {
    SetNextRun(IsValid() ? ToMs(NextDue(now, true)) : 0);
    Fire(now);
  }
}

void TQuorSchedule::Fire(TimePoint now) {
  if (OnSchedule) OnSchedule(*this);
  lastRunMs_ = ToMs(now);
  LastRun = DateTimeFromTimePoint(now);
}

std::string TQuorSchedule::ScheduleToText() const {
  if (!IsValid()) return "";
  return std::string(1, UnitChar) + "," + std::to_string(Count);
}

void TQuorSchedule::ScheduleFromText(std::string_view text) {
  const std::string t = Trim(text);
  UnitChar = ' ';
  Count = 0;
  const size_t comma = t.find(',');
  if (comma == std::string::npos) return;
  const std::string unit = t.substr(0, comma);
  const size_t next = t.find(',', comma + 1);
  const std::string count =
      t.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
  int32_t value = 0;
  if ((unit == "H" || unit == "M" || unit == "S") && ParseInt32(count, value)) {
    UnitChar = unit[0];
    Count = value;
  }
}

TQuorSchedule& TQuorScheduler::Add(std::function<void(TQuorSchedule&)> handler) {
  items_.push_back(std::make_unique<TQuorSchedule>());
  items_.back()->OnSchedule = std::move(handler);
  return *items_.back();
}

void TQuorScheduler::Delete(int i) {
  if (i >= 0 && i < Count()) items_.erase(items_.begin() + i);
}

void TQuorScheduler::Tick(TQuorSchedule::TimePoint now) {
  // By index: a job may not delete schedules, but stay safe if the list shrinks.
  for (size_t i = 0; i < items_.size(); ++i) items_[i]->Tick(now);
}

void TQuorScheduler::RecalcAll(TQuorSchedule::TimePoint now) {
  for (auto& s : items_) s->Recalc(now);
}

}  // namespace quorin
