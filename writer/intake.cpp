#include "writer/intake.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "common/settings.h"

namespace quorin {

TIOForm::TIOForm(TScreenRing& screenRing, const Clock& clock, QObject* parent)
    : QObject(parent), screenRing_(screenRing), clock_(clock) {}

void TIOForm::PostLine(int channel, int port, std::string text) {
  Enqueue(channel, port, &text, 1);
}

void TIOForm::PostLines(int channel, int port, std::vector<std::string>& lines) {
  Enqueue(channel, port, lines.data(), lines.size());
}

void TIOForm::Enqueue(int channel, int port, std::string* texts, std::size_t count) {
  const bool portThread = QThread::currentThread() != thread();
  std::unique_lock<std::mutex> lock(queueMutex_);
  std::size_t i = 0;
  while (i < count) {
    std::size_t take = count - i;
    if (portThread && queue_.size() >= kIntakeCapacity) {
      bool stalled = false;
      for (;;) {
        const uint64_t before = taken_;
        ++intakeWaits_;
        if (queueDrained_.wait_for(lock, kIntakeWaitSlice,
                                   [&] { return queue_.size() < kIntakeCapacity; }))
          break;
        if (taken_ == before) {  // nobody drains: never wait on a stalled thread
          stalled = true;
          break;
        }
      }
      if (!stalled) take = std::min(take, kIntakeCapacity - queue_.size());
    } else if (portThread) {
      take = std::min(take, kIntakeCapacity - queue_.size());
    }
    for (const std::size_t end = i + take; i < end; ++i)
      queue_.push_back(TLineIntakeRec{channel, port, std::move(texts[i])});
    peakQueued_ = std::max(peakQueued_, queue_.size());
    if (eventPosted_) continue;
    eventPosted_ = true;
    lock.unlock();
    QCoreApplication::postEvent(this, new TLineIntakeEvent());
    lock.lock();
  }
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
  // A local batch, so a nested event loop inside a stage (a message box)
  // may drain too without touching this one.
  std::vector<TLineIntakeRec> batch;
  batch.swap(batch_);
  batch.clear();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Once an exit is confirmed every queued line is dropped at once.
    const std::size_t n = ExitRequested ? 0 : std::min(queue_.size(), kIntakeBatch);
    if (ExitRequested) {
      taken_ += queue_.size();
      queue_.clear();
    }
    std::move(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n),
              std::back_inserter(batch));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    taken_ += n;
  }
  queueDrained_.notify_all();
  draining_ = true;
  for (TLineIntakeRec& rec : batch) {
    // Nothing may escape into the event loop; a line that fails is lost alone.
    try {
      if (!ExitRequested && !rec.Text.empty() && !FileBlockInput)
        ProcessOwnedLine(rec.Channel, rec.Port, std::move(rec.Text));
    } catch (const std::exception& e) {
      if (Hooks.LineFailed) Hooks.LineFailed(e);
    } catch (...) {
      if (Hooks.LineFailed) Hooks.LineFailed(std::runtime_error("unknown exception"));
    }
  }
  draining_ = false;
  if (Hooks.StoreFlush) Hooks.StoreFlush();
  batch.clear();
  if (batch_.capacity() < batch.capacity()) batch_.swap(batch);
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
  ProcessOwnedLine(channel, port, std::string(text));
}

void TIOForm::ProcessOwnedLine(int channel, int port, std::string&& text) {
  TQuorLine line;
  line.Text = std::move(text);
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
