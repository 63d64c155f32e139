#include "writer/actions/scheduler/quorsched.h"

#include <cmath>

#include "common/convert.h"
#include "common/text.h"

namespace quorin {
namespace {

constexpr int64_t kMsPerDay = 86400000;

// Whole milliseconds, so slots compare exactly however the double rounds.
int64_t ToMs(TDateTime t) {
  return std::llround(t * static_cast<double>(kMsPerDay));
}
TDateTime FromMs(int64_t ms) {
  return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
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

TDateTime TQuorSchedule::NextDue(TDateTime now, bool afterNow) const {
  const int64_t interval = IntervalMs();
  if (interval <= 0) return 0;
  const int64_t nowMs = ToMs(now);
  const int64_t midnight = FloorDiv(nowMs, kMsPerDay) * kMsPerDay;
  const int64_t offset = nowMs - midnight;
  int64_t k = offset / interval;
  if (k * interval < offset || (afterNow && k * interval == offset)) ++k;
  int64_t slot = k * interval;
  if (interval <= kMsPerDay && slot > kMsPerDay) slot = kMsPerDay;
  return FromMs(midnight + slot);
}

void TQuorSchedule::Recalc(TDateTime now) {
  NextRun = IsValid() ? NextDue(now) : 0;
}

void TQuorSchedule::Tick(TDateTime now) {
  const int64_t nowMs = ToMs(now);
  if (NextRun > 0 && IsValid() && seen_ && nowMs < lastSeenMs_) {
    // The clock went back. A slot that fired less than an interval ago is
    // not fired again; a longer step back starts over from the new time.
    const int64_t last = ToMs(LastRun);
    if (LastRun > 0 && last > nowMs && last - nowMs < IntervalMs())
      NextRun = NextDue(LastRun, true);
    else
      NextRun = NextDue(now);
  }
  seen_ = true;
  lastSeenMs_ = nowMs;
  if (NextRun > 0 && nowMs > ToMs(NextRun)) {
    NextRun = IsValid() ? NextDue(now, true) : 0;
    Fire(now);
  }
}

void TQuorSchedule::Fire(TDateTime now) {
  if (OnSchedule) OnSchedule(*this);
  LastRun = now;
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

void TQuorScheduler::Tick(TDateTime now) {
  // By index: a job may not delete schedules, but stay safe if the list shrinks.
  for (size_t i = 0; i < items_.size(); ++i) items_[i]->Tick(now);
}

void TQuorScheduler::RecalcAll(TDateTime now) {
  for (auto& s : items_) s->Recalc(now);
}

}  // namespace quorin
