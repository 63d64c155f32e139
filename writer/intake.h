// The line intake: every received line, from whatever thread, travels to the
// user-interface thread (message 7006) and there runs through the pipeline:
// drop empty or blocked lines, the filter groups, the screen ring, the store
// and the hard copy.
//
// The lines wait in one bounded queue, in the order they were posted, in
// chunks that hold the lines of one post (a port's whole block) packed
// together; one posted event carries off every line queued meanwhile, in
// batches. A port thread whose lines do not fit waits, in bounded slices
// that it counts, while the user-interface thread is draining the queue, so
// a fast port cannot grow the memory without end and no line is dropped.
// Waiting threads take their turns in order, so a large block is not passed
// over by small ones.
// When the user-interface thread takes nothing for a whole slice (busy
// elsewhere, or waiting for that very thread), the lines are queued over
// the bound instead of waiting.
// While the store cannot write what it holds (StoreFailing), the intake
// takes no more lines off the queue: the ports wait as long as it keeps
// trying the store again, so TCP and serial senders are held back by flow
// control, and resuming ports wait for their receipts.
//
// Threads: PostLine, PostLines and ChannelLine from any thread; everything
// else on the user-interface thread that owns the object.
//
// A port's lines carry the port's number (its index), which moves when ports
// are added or removed. Ports post through their number's cell, read when
// the lines go into the queue; RenumberPorts handles what is queued under
// the old numbers, then holds port threads back while the numbers change,
// so no line passes the filter group of another port.
#pragma once

#include <QEvent>
#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/line.h"
#include "common/thread_annotations.h"
#include "writer/colorgroups.h"
#include "writer/screenring.h"

namespace quorin {

struct TGeneralSettings;

inline constexpr int kLineIntakeMessage = 7006;

// Lines the queue holds before a posting port thread waits.
inline constexpr std::size_t kIntakeCapacity = 16384;
// Lines the user-interface thread handles per turn of its event loop.
inline constexpr std::size_t kIntakeBatch = 1024;
// One wait of a port thread on a full queue.
inline constexpr std::chrono::milliseconds kIntakeWaitSlice{100};
// While a port waits for lines the store could not take yet, or the store
// cannot be written, the store is flushed again this often.
inline constexpr std::chrono::milliseconds kIntakeFlushRetry{200};
// One wait of a port thread while the store cannot be written: long enough
// to see the retries go on.
inline constexpr std::chrono::milliseconds kIntakeHeldWaitSlice = 3 * kIntakeFlushRetry;

// Generations of inserted lines: a line that jobs or filters insert while
// the intake handles a received line is of depth 1, one inserted while it
// handles a line of depth n is of depth n + 1. Deeper ones are refused, so
// a rule whose inserted lines match itself cannot feed itself for ever.
inline constexpr int kMaxInsertedDepth = 4;

// Queued lines of one source in their order: lines First up to End of its
// batch. The pieces of a post larger than the bound, and the batches a
// drain takes from a chunk larger than a batch, share the post's lines
// instead of copying them.
struct TIntakeChunk {
  int Channel = 0;                           // the port's index SerINo, or kInjectedLineChannel
  int Port = 0;                              // the number the port passes with its lines
  TLineBatch Lines;                          // its own lines, unless Shared
  std::shared_ptr<const TLineBatch> Shared;  // lines shared with other chunks
  std::size_t First = 0;
  std::size_t End = 0;
  int Depth = 0;  // of inserted lines; 0 for received ones

  const TLineBatch& Batch() const { return Shared ? *Shared : Lines; }
};

class TLineIntakeEvent : public QEvent {
 public:
  static QEvent::Type EventType() { return static_cast<QEvent::Type>(kLineIntakeMessage); }
  // Tells the intake that lines are queued.
  TLineIntakeEvent() : QEvent(EventType()) {}
};

// The stages that other parts of the writer supply. Any may be empty.
struct TIntakeHooks {
  // The filter groups: line.Text holds the received text; stamps the line
  // and runs its chains; false when the line is suppressed. Empty: stamped
  // with the current time, colour group 0, no blink.
  std::function<bool(TChannelIndex channel, TPortNumber port, TQuorLine& line)> FilterLine;
  // Appends the accepted line to the store. During a drain (Draining())
  // the store may hold it until StoreFlush, which every drain calls at its
  // end; StoreFlush is false while lines are still held (the store could
  // not take them yet), so they do not count as stored: AfterQueued waits,
  // and the intake flushes again every kIntakeFlushRetry meanwhile.
  std::function<void(const TQuorLine& line)> StoreLine;
  std::function<bool()> StoreFlush;
  // Asked when StoreFlush is false: the store could not write what it
  // holds. Until a flush goes through (tried every kIntakeFlushRetry) no
  // drain but DrainQueued takes lines off the queue.
  std::function<bool()> StoreFailing;
  // Prints one line raw on the hard-copy printer.
  std::function<void(const std::string& text)> PrintLine;
  // The line is in the screen ring: the main window refreshes and repaints.
  std::function<void(const TQuorLine& line)> LineShown;
  // A stage threw while handling a line; that line is lost, the intake goes on.
  std::function<void(const std::exception& e)> LineFailed;
  // The first inserted line of a run refused for its depth.
  std::function<void(const std::string& text)> InsertedLineRefused;
};

class TIOForm : public QObject {
 public:
  TIOForm(TScreenRing& screenRing, const Clock& clock = SystemClock(), QObject* parent = nullptr);

  // Any thread: queues the line; a thread other than the user-interface
  // thread waits while the queue is full and being drained.
  void PostLine(int channel, int port, std::string text);
  // Any thread: queues the lines in their order under one lock, taking them
  // (lines is left empty); a thread other than the user-interface thread
  // waits while they do not fit under the bound. Lines of one call stay
  // together unless there are more than the bound.
  void PostLines(int channel, int port, TLineBatch& lines);
  // Any thread: as above, for a port whose number is read from its cell
  // (none: 0) when the lines go into the queue.
  void PostPortLine(const std::atomic<int32_t>* channel, int port, std::string text);
  void PostPortLines(const std::atomic<int32_t>* channel, int port, TLineBatch& lines);
  // Any thread: done runs on the user-interface thread once every line
  // queued before this call was handled and the store flushed (true), or
  // was dropped because an exit was requested (false). A port that keeps
  // how far it got counts its lines only then. Never runs when the intake
  // goes first.
  void AfterQueued(std::function<void(bool handled)> done);
  // The line event of every port (any thread); serINo is the port's index.
  void ChannelLine(int serINo, int port, bool calledFromThread, const std::string& line);

  // User-interface thread.
  // Handles every queued line now, e.g. before the ports' indexes change
  // under lines that were queued with the old ones.
  void DrainQueued();
  // Handles every queued line, then runs change (which renumbers the ports)
  // while port lines wait to be queued. The pump must be paused: a port
  // it reads would wait here while change needs the port list.
  void RenumberPorts(const std::function<void()>& change);
  void HandleLine(int channel, int port, const std::string& text);
  void ProcessLine(int channel, int port, const std::string& text);
  // Shows and stores a line of the program's own, bypassing the filters.
  void LogMessage(const std::string& text);
  // Shows, stores and, with print-all, prints one line.
  void AcceptLine(const TQuorLine& line);

  TIntakeHooks Hooks;
  // Printing choices (PrintAllLines, HardCopyEnabled); none = nothing printed.
  const TGeneralSettings* General = nullptr;
  TColourGroupSet HardCopyDisabledSet;
  // Set when an exit was confirmed: posted lines are dropped from then on.
  bool ExitRequested = false;
  // "Block input from I/O ports": every line is dropped while set.
  bool FileBlockInput = false;
  std::string LastLine;

  TScreenRing& ScreenRing() { return screenRing_; }
  uint64_t AcceptedCount() const { return acceptedCount_; }
  // True while a drain handles its batch, before its StoreFlush.
  bool Draining() const { return draining_; }
  // Inserted lines refused for their depth.
  uint64_t RefusedInsertedLines() const { return refusedInserted_; }
  // Waits of posting threads on a full queue, and the most lines queued.
  uint64_t IntakeWaits() const { return intakeWaits_.load(); }
  std::size_t PeakQueued() const;

 protected:
  bool event(QEvent* event) override;

 private:
  TScreenRing& screenRing_;
  const Clock& clock_;
  uint64_t acceptedCount_ = 0;
  bool draining_ = false;
  // User-interface thread: the depth of the inserted line being handled.
  int handlingDepth_ = 0;
  uint64_t refusedInserted_ = 0;

  // With the lock held: waits while need more lines do not fit under the
  // bound, or an earlier poster waits, and the queue is being drained;
  // false when nobody drained for a whole slice (the lines then go over the
  // bound).
  bool WaitForRoom(std::size_t need) REQUIRES(queueMutex_);
  // WaitForRoom for a port's lines, which also wait while ports are
  // renumbered.
  bool WaitForPortRoom(std::size_t need) REQUIRES(queueMutex_);
  // With the lock held: queues text as the newest line of its source.
  void QueueLine(int channel, int port, int depth, std::string& text) REQUIRES(queueMutex_);
  // With the lock held: queues lines in their order, a port thread's when
  // there is room. A port's number is read from its cell, else channel is
  // the number.
  void QueueLines(const std::atomic<int32_t>* cell, int channel, bool portThread, int port,
                  TLineBatch& lines) REQUIRES(queueMutex_);
  // Whether the poster holding turn may queue need lines now.
  bool HasRoom(uint64_t turn, std::size_t need) const REQUIRES(queueMutex_);
  // With the lock held: n lines were queued; posts the event unless posted
  // (the lock is let go while posting).
  void Queued(std::size_t n) REQUIRES(queueMutex_);
  // Handles up to one batch of queued lines; false when none are left, or
  // none may be taken while the store cannot be written (unless
  // whileStoreHeld).
  bool DrainBatch(bool whileStoreHeld);
  // Moves the callbacks of the receipts for at most stored lines taken off
  // the queue to answered, in their order.
  void TakeAnswered(uint64_t stored, std::vector<std::function<void(bool)>>& answered)
      REQUIRES(queueMutex_);
  // ProcessLine on line.Text; the other fields are set here.
  void ProcessQueuedLine(int channel, int port, TQuorLine& line);

  mutable TMutex queueMutex_;
  std::condition_variable_any queueDrained_;
  std::deque<TIntakeChunk> chunks_ GUARDED_BY(queueMutex_);
  std::size_t queued_ GUARDED_BY(queueMutex_) = 0;  // lines in chunks_
  bool eventPosted_ GUARDED_BY(queueMutex_) = false;
  // The store cannot write what it holds: no lines are taken off the queue
  // but by DrainQueued, and each try of the store counts.
  bool storeHeld_ GUARDED_BY(queueMutex_) = false;
  uint64_t storeTries_ GUARDED_BY(queueMutex_) = 0;
  uint64_t taken_ GUARDED_BY(queueMutex_) = 0;  // lines taken off the queue
  // AfterQueued's callbacks, each with the number of lines taken off the
  // queue that it waits for, in that order.
  struct TQueuedReceipt {
    uint64_t Through = 0;
    std::function<void(bool handled)> Done;
  };
  std::deque<TQueuedReceipt> receipts_ GUARDED_BY(queueMutex_);
  // Lines taken off the queue up to the end of the last drain whose flush
  // stored them all (0: none yet): a receipt asked after that drain is
  // answered before the next one stores more, so a port that counts its
  // stored lines never has two blocks stored and uncounted.
  uint64_t flushedThrough_ GUARDED_BY(queueMutex_) = 0;
  // User-interface thread: drains under way (a stage may drain inside one).
  int drainsRunning_ = 0;
  // User-interface thread: a flush of lines the store could not take is
  // due again (kIntakeFlushRetry).
  bool flushRetryDue_ = false;
  // The turns of waiting posters; the one at waitHead_ is next, waitTail_
  // is the next turn given out.
  uint64_t waitHead_ GUARDED_BY(queueMutex_) = 0;
  uint64_t waitTail_ GUARDED_BY(queueMutex_) = 0;
  std::size_t peakQueued_ GUARDED_BY(queueMutex_) = 0;
  bool holdPorts_ GUARDED_BY(queueMutex_) = false;  // RenumberPorts at work
  std::condition_variable_any portsReleased_;
  std::atomic<uint64_t> intakeWaits_{0};
  std::vector<TIntakeChunk> spare_;  // user-interface thread: a drain's list, kept for reuse
};

}  // namespace quorin
