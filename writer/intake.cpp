#include "writer/intake.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <stdexcept>

#include "common/settings.h"

namespace quorin {

TIOForm::TIOForm(TScreenRing& screenRing, const Clock& clock, QObject* parent)
    : QObject(parent), screenRing_(screenRing), clock_(clock) {}

void TIOForm::PostLine(int channel, int port, std::string text) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  if (queue_.size() >= kIntakeCapacity && QThread::currentThread() != thread()) {
    for (;;) {
      const uint64_t before = taken_;
      ++intakeWaits_;
      if (queueDrained_.wait_for(lock, kIntakeWaitSlice,
                                 [&] { return queue_.size() < kIntakeCapacity; }))
        break;
      if (taken_ == before) break;  // nobody drains: never wait on a stalled thread
    }
  }
  queue_.push_back(TLineIntakeRec{channel, port, std::move(text)});
  peakQueued_ = std::max(peakQueued_, queue_.size());
  if (eventPosted_) return;
  eventPosted_ = true;
  lock.unlock();
  QCoreApplication::postEvent(this, new TLineIntakeEvent());
}

std::size_t TIOForm::PeakQueued() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return peakQueued_;
}

void TIOForm::ChannelLine(int serINo, int port, bool, const std::string& line) {
  PostLine(serINo, port, line);
}

bool TIOForm::event(QEvent* event) {
  if (event->type() != TLineIntakeEvent::EventType()) return QObject::event(event);
  // One batch per turn of the event loop, so windows stay responsive under
  // a flood; the rest comes with the next event.
  if (DrainBatch()) QCoreApplication::postEvent(this, new TLineIntakeEvent());
  return true;
}

bool TIOForm::DrainBatch() {
  batch_.clear();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Once an exit is confirmed every queued line is dropped at once.
    const std::size_t n = ExitRequested ? 0 : std::min(queue_.size(), kIntakeBatch);
    if (ExitRequested) {
      taken_ += queue_.size();
      queue_.clear();
    }
    for (std::size_t i = 0; i < n; ++i) {
      batch_.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    taken_ += n;
  }
  queueDrained_.notify_all();
  draining_ = true;
  for (const TLineIntakeRec& rec : batch_) {
    // Nothing may escape into the event loop; a line that fails is lost alone.
    try {
      if (!ExitRequested) HandleLine(rec.Channel, rec.Port, rec.Text);
    } catch (const std::exception& e) {
      if (Hooks.LineFailed) Hooks.LineFailed(e);
    } catch (...) {
      if (Hooks.LineFailed) Hooks.LineFailed(std::runtime_error("unknown exception"));
    }
  }
  draining_ = false;
  if (Hooks.StoreFlush) Hooks.StoreFlush();
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (!queue_.empty()) return true;
  eventPosted_ = false;
  return false;
}

void TIOForm::HandleLine(int channel, int port, const std::string& text) {
  if (text.empty() || FileBlockInput) return;
  ProcessLine(channel, port, text);
}

void TIOForm::ProcessLine(int channel, int port, const std::string& text) {
  TQuorLine line;
  line.Text = text;
  if (Hooks.FilterLine) {
    if (!Hooks.FilterLine(TChannelIndex{channel}, TPortNumber{port}, line)) return;
  } else {
    line.DateTime = NowDateTime(clock_);
  }
  if (line.Text.empty()) return;
  AcceptLine(line);
  // A line that print-all has printed already is not printed again.
  if (Hooks.PrintLine && General && !General->PrintAllLines && General->HardCopyEnabled &&
      !HardCopyDisabledSet.test(line.ColorNo))
    Hooks.PrintLine(line.Text);
}

void TIOForm::LogMessage(const std::string& text) {
  TQuorLine line;
  line.DateTime = NowDateTime(clock_);
  line.Text = text;
  AcceptLine(line);
}

void TIOForm::AcceptLine(const TQuorLine& line) {
  LastLine = line.Text;
  ++acceptedCount_;
  if (Hooks.PrintLine && General && General->PrintAllLines) Hooks.PrintLine(line.Text);
  screenRing_.Add(line);
  if (Hooks.LineShown) Hooks.LineShown(line);
  if (Hooks.StoreLine) Hooks.StoreLine(line);
}

}  // namespace quorin
