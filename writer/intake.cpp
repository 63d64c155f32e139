#include "writer/intake.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

#include "common/settings.h"

namespace quorin {

TIOForm::TIOForm(TScreenRing& screenRing, const Clock& clock, QObject* parent)
    : QObject(parent), screenRing_(screenRing), clock_(clock) {}

void TIOForm::PostLine(int channel, int port, std::string text) {
  const bool portThread = QThread::currentThread() != thread();
  int depth = 0;
  if (channel == kInjectedLineChannel) {
    // Only the user-interface thread handles lines, so only it inserts
    // lines because of others.
    depth = portThread ? 1 : handlingDepth_ + 1;
    if (depth > kMaxInsertedDepth) {
      if (refusedInserted_++ == 0 && Hooks.InsertedLineRefused) Hooks.InsertedLineRefused(text);
      return;
    }
  }
  TMutexLock lock(queueMutex_);
  if (portThread) WaitForRoom(1);
  QueueLine(channel, port, depth, text);
}

void TIOForm::PostPortLine(const std::atomic<int32_t>* channel, int port, std::string text) {
  const bool portThread = QThread::currentThread() != thread();
  TMutexLock lock(queueMutex_);
  if (portThread) WaitForPortRoom(1);
  QueueLine(channel ? channel->load() : 0, port, 0, text);
}

void TIOForm::QueueLine(int channel, int port, int depth, std::string& text) {
  // Lines posted one by one join the newest chunk of the same source while
  // it is untouched, small and its lines its own, so they cost no chunk each.
  if (chunks_.empty() || chunks_.back().Channel != channel || chunks_.back().Port != port ||
      chunks_.back().First != 0 || chunks_.back().End >= kIntakeBatch ||
      chunks_.back().Depth != depth || chunks_.back().Shared)
    chunks_.push_back(TIntakeChunk{channel, port, {}, nullptr, 0, 0, depth});
  TIntakeChunk& chunk = chunks_.back();
  chunk.Lines.Add(text);
  ++chunk.End;
  Queued(1);
}

void TIOForm::QueueLines(const std::atomic<int32_t>* cell, int channel, bool portThread, int port,
                         TLineBatch& lines) {
  const std::size_t count = lines.Count();
  std::shared_ptr<const TLineBatch> shared;  // of a post that goes in pieces
  std::size_t done = 0;
  while (done < count) {
    std::size_t take = count - done;
    // A batch waits until it fits under the bound as a whole; one larger
    // than the bound goes in pieces as the queue empties.
    const std::size_t need = std::min(take, kIntakeCapacity);
    if (portThread && (cell ? WaitForPortRoom(need) : WaitForRoom(need)))
      take = std::min(take, kIntakeCapacity - std::min(queued_, kIntakeCapacity));
    if (cell) channel = cell->load();
    if (done == 0 && take == count) {
      chunks_.push_back(TIntakeChunk{channel, port, std::move(lines), nullptr, 0, count, 0});
    } else {
      if (!shared) shared = std::make_shared<const TLineBatch>(std::move(lines));
      chunks_.push_back(TIntakeChunk{channel, port, {}, shared, done, done + take, 0});
    }
    done += take;
    Queued(take);
  }
  lines.Clear();
}

void TIOForm::PostLines(int channel, int port, TLineBatch& lines) {
  const bool portThread = QThread::currentThread() != thread();
  TMutexLock lock(queueMutex_);
  QueueLines(nullptr, channel, portThread, port, lines);
}

void TIOForm::PostPortLines(const std::atomic<int32_t>* channel, int port, TLineBatch& lines) {
  static const std::atomic<int32_t> none{0};
  const bool portThread = QThread::currentThread() != thread();
  TMutexLock lock(queueMutex_);
  QueueLines(channel ? channel : &none, 0, portThread, port, lines);
}

void TIOForm::AfterQueued(std::function<void(bool handled)> done) {
  TMutexLock lock(queueMutex_);
  receipts_.push_back(TQueuedReceipt{taken_ + queued_, std::move(done)});
  // A drain answers it, even with nothing queued.
  Queued(0);
}

bool TIOForm::HasRoom(uint64_t turn, std::size_t need) const {
  return waitHead_ == turn && queued_ + need <= kIntakeCapacity;
}

bool TIOForm::WaitForRoom(std::size_t need) {
  if (waitHead_ == waitTail_ && queued_ + need <= kIntakeCapacity) return true;
  // Posters that have to wait go in their order: a block that needs much
  // room is not passed over for ever by small ones that keep fitting.
  const uint64_t turn = waitTail_++;
  bool room = true;
  while (!HasRoom(turn, need)) {
    const uint64_t before = taken_;
    const uint64_t triesBefore = storeTries_;
    ++intakeWaits_;
    const auto sliceEnd =
        std::chrono::steady_clock::now() + (storeHeld_ ? kIntakeHeldWaitSlice : kIntakeWaitSlice);
    while (!HasRoom(turn, need) &&
           queueDrained_.wait_until(queueMutex_, sliceEnd) != std::cv_status::timeout) {
    }
    if (HasRoom(turn, need)) break;
    // Nobody drains, nor tries the store that keeps the lines back: never
    // wait on a stalled thread. The first in line gives up, then each
    // behind it in turn.
    if (taken_ == before && storeTries_ == triesBefore && waitHead_ == turn) {
      room = false;
      break;
    }
  }
  ++waitHead_;
  queueDrained_.notify_all();
  return room;
}

bool TIOForm::WaitForPortRoom(std::size_t need) {
  for (;;) {
    while (holdPorts_) portsReleased_.wait(queueMutex_);
    const bool room = WaitForRoom(need);
    // A renumbering that began while this waited for room goes first.
    if (!holdPorts_) return room;
  }
}

void TIOForm::RenumberPorts(const std::function<void()>& change) {
  {
    TMutexLock lock(queueMutex_);
    holdPorts_ = true;
  }
  struct Release {
    TIOForm& io;
    ~Release() {
      {
        TMutexLock lock(io.queueMutex_);
        io.holdPorts_ = false;
      }
      io.portsReleased_.notify_all();
    }
  } release{*this};
  // What is queued passes the groups of the ports it came from.
  DrainQueued();
  change();
}

void TIOForm::Queued(std::size_t n) {
  queued_ += n;
  peakQueued_ = std::max(peakQueued_, queued_);
  if (eventPosted_) return;
  eventPosted_ = true;
  queueMutex_.unlock();
  QCoreApplication::postEvent(this, new TLineIntakeEvent());
  queueMutex_.lock();
}

std::size_t TIOForm::PeakQueued() const {
  TMutexLock lock(queueMutex_);
  return peakQueued_;
}

void TIOForm::ChannelLine(int serINo, int port, bool, const std::string& line) {
  PostLine(serINo, port, line);
}

void TIOForm::DrainQueued() {
  while (DrainBatch(true)) {
  }
}

bool TIOForm::event(QEvent* event) {
  if (event->type() != TLineIntakeEvent::EventType()) return QObject::event(event);
  // One batch per turn of the event loop, so windows stay responsive under
  // a flood; the rest comes with the next event.
  if (DrainBatch(false)) QCoreApplication::postEvent(this, new TLineIntakeEvent());
  return true;
}

bool TIOForm::DrainBatch(bool whileStoreHeld) {
  // A list of its own, so a nested event loop inside a stage (a message
  // box) may drain too without touching this one.
  std::vector<TIntakeChunk> taken;
  taken.swap(spare_);
  taken.clear();
  std::vector<std::function<void(bool)>> answeredFirst;
  {
    TMutexLock lock(queueMutex_);
    if (drainsRunning_ == 0 && flushedThrough_ > 0) TakeAnswered(flushedThrough_, answeredFirst);
    // Once an exit is confirmed every queued line is dropped at once.
    if (ExitRequested) {
      taken_ += queued_;
      queued_ = 0;
      chunks_.clear();
    }
    std::size_t n = 0;
    // While the store cannot be written this drain only tries it again.
    while (!chunks_.empty() && (whileStoreHeld || !storeHeld_)) {
      TIntakeChunk& front = chunks_.front();
      const std::size_t left = front.End - front.First;
      if (n + left <= kIntakeBatch) {
        n += left;
        taken.push_back(std::move(front));
        chunks_.pop_front();
        continue;
      }
      // A chunk larger than a batch is handed out a batch at a time, each a
      // range of its lines.
      if (n == 0) {
        if (!front.Shared)
          front.Shared = std::make_shared<const TLineBatch>(std::move(front.Lines));
        taken.push_back(TIntakeChunk{front.Channel,
                                     front.Port,
                                     {},
                                     front.Shared,
                                     front.First,
                                     front.First + kIntakeBatch,
                                     front.Depth});
        front.First += kIntakeBatch;
        n = kIntakeBatch;
      }
      break;
    }
    queued_ -= n;
    taken_ += n;
  }
  queueDrained_.notify_all();
  for (const auto& done : answeredFirst) done(!ExitRequested);
  ++drainsRunning_;
  draining_ = true;
  const int outerDepth = handlingDepth_;  // a drain may run inside a stage
  TQuorLine line;                         // one text buffer for the whole batch
  for (const TIntakeChunk& chunk : taken) {
    handlingDepth_ = chunk.Depth;
    const TLineBatch& lines = chunk.Batch();
    for (std::size_t i = chunk.First; i < chunk.End; ++i) {
      // Nothing may escape into the event loop; a line that fails is lost alone.
      try {
        const std::string_view text = lines.Line(i);
        if (ExitRequested || text.empty() || FileBlockInput) continue;
        line.Text.assign(text);
        ProcessQueuedLine(chunk.Channel, chunk.Port, line);
      } catch (const std::exception& e) {
        if (Hooks.LineFailed) Hooks.LineFailed(e);
      } catch (...) {
        if (Hooks.LineFailed) Hooks.LineFailed(std::runtime_error("unknown exception"));
      }
    }
  }
  handlingDepth_ = outerDepth;
  draining_ = false;
  const bool flushed = !Hooks.StoreFlush || Hooks.StoreFlush();
  const bool held = !flushed && Hooks.StoreFailing && Hooks.StoreFailing();
  --drainsRunning_;
  taken.clear();
  if (spare_.capacity() < taken.capacity()) spare_.swap(taken);
  std::vector<std::function<void(bool)>> answered;
  bool more = false;
  bool waiting = false;
  {
    TMutexLock lock(queueMutex_);
    // Only the outermost drain: lines taken by an outer one are not all
    // handled while an inner one ends.
    if (flushed && drainsRunning_ == 0) {
      flushedThrough_ = taken_;
      TakeAnswered(taken_, answered);
    }
    if (held) ++storeTries_;
    storeHeld_ = held;
    waiting = !receipts_.empty();
    more = !chunks_.empty() && (whileStoreHeld || !held);
    // While held, lines that come post no event: the retry brings the next
    // drain.
    if (!more) eventPosted_ = held;
  }
  // A port that waits for lines the store still holds hands on nothing
  // more, and a store that cannot write takes nothing more: no later line
  // would bring the next flush, so it comes by itself.
  if (!flushed && (waiting || held) && !flushRetryDue_) {
    flushRetryDue_ = true;
    QTimer::singleShot(kIntakeFlushRetry, this, [this] {
      flushRetryDue_ = false;
      TMutexLock lock(queueMutex_);
      if (storeHeld_) eventPosted_ = false;
      Queued(0);
    });
  }
  // Lines of a drain during which an exit came may have been skipped.
  for (const auto& done : answered) done(!ExitRequested);
  return more;
}

void TIOForm::TakeAnswered(uint64_t stored, std::vector<std::function<void(bool)>>& answered) {
  while (!receipts_.empty() && receipts_.front().Through <= stored) {
    answered.push_back(std::move(receipts_.front().Done));
    receipts_.pop_front();
  }
}

void TIOForm::HandleLine(int channel, int port, const std::string& text) {
  if (text.empty() || FileBlockInput) return;
  ProcessLine(channel, port, text);
}

void TIOForm::ProcessLine(int channel, int port, const std::string& text) {
  TQuorLine line;
  line.Text = text;
  ProcessQueuedLine(channel, port, line);
}

void TIOForm::ProcessQueuedLine(int channel, int port, TQuorLine& line) {
  line.DateTime = 0;
  line.ColorNo = 0;
  line.Blink = 0;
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
