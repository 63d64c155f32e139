// TSerI: the base of every port of the writer. It holds what all ports
// share (identity, open state, status text, counters, receive time-out, the
// output queue) and the receive path that turns blocks of bytes into lines:
// line assembly at the CR/LF codes, or the debug dump of bytes and ModBus
// frames.
//
// Threads: a port is read (DataReceived, Poll, line assembly, dump state)
// by one thread only, the one that services it. Status, the open flag and the
// counters may be read from any thread. OutQueue is guarded by the port
// manager's QueueLock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/datetime.h"
#include "common/line.h"
#include "common/thread_annotations.h"

namespace quorin {

class TSerI;

// Raised with every received block before line assembly.
using TOnSerNewBlock = std::function<void(TSerI* sender, int32_t port, bool calledFromThread,
                                          const char* block, int32_t blockLen)>;
// Raised with every completed, non-empty line, on the reading thread.
using TOnSerNewLineStr = std::function<void(TSerI* sender, int32_t port, bool calledFromThread,
                                            const std::string& line, int32_t len)>;
// Raised instead of TOnSerNewLineStr, where set, with the completed,
// non-empty lines of one received block in their order, on the reading
// thread; the handler may take them (the batch is cleared after).
using TOnSerNewLines =
    std::function<void(TSerI* sender, int32_t port, bool calledFromThread, TLineBatch& lines)>;
using TOnSerTrace = std::function<void(TSerI* sender, int32_t port, const std::string& line,
                                       bool calledFromThread)>;

using MonotonicTime = std::chrono::steady_clock::time_point;

// One of several blocks received at once.
struct TReceivedBlock {
  const char* Data = nullptr;
  int32_t Len = 0;
};

// Where a port takes "now" from: the wall clock for the time stamps shown to
// the user, a monotonic clock for time-outs and pauses. Tests set both.
struct TPortClocks {
  const Clock* Wall = &SystemClock();
  std::function<MonotonicTime()> Monotonic = [] { return std::chrono::steady_clock::now(); };
};

struct TPortType;

// What a port needs from the program around it.
struct TPortContext {
  std::string DataDir;  // the channel's data directory, ending in "/"
  TPortClocks Clocks;
  // The port types the factory builds, filled by the program's assembly
  // point from the type libraries it links; null: KnownPortTypes(), where
  // no type is available.
  const std::vector<TPortType>* Types = nullptr;
  // The program's error log; a port's failure to open is written there once
  // per run of failures. Empty: not written.
  std::string ErrorLogFile;
  // Runs done, on another thread, once every line handed on so far was
  // stored (true) or dropped because the program ends (false). Empty:
  // lines count as stored once handed on (TLinesStoredReceipt).
  std::function<void(std::function<void(bool stored)> done)> AfterLinesStored;
  // The lines of one block handed on are stored all or none when the block
  // gives at most this many (an exit drops whole ones), so a port that
  // counts stored lines hands them on in such blocks. 0: no such bound.
  std::size_t LinesStoredWhole = 0;
};

// The context of a port made on its own: the real clocks, no type table.
inline TPortContext PortContextFor(std::string dataDir) {
  TPortContext context;
  context.DataDir = std::move(dataDir);
  return context;
}

inline constexpr int kRxBufferSize = 8192;
// Line assembly holds at most this many characters; a longer line is handed
// on in pieces of this size.
inline constexpr int kLineCapacity = 4096;
inline constexpr int kMaxLineLenLimit = 8192;
inline constexpr std::size_t kMaxQueuedWrites = 1000;

// The program-wide pseudo port numbers -1, -2, -3, ... for ports without a
// number of their own. Thread-safe.
int32_t NextPseudoPort();

// The dump texts of one block (also used by the bench and the tests).
std::string DumpByteText(const char* block, int32_t len, bool dumpChar, bool dumpDec, bool dumpHex);
std::string ModBusText(const char* block, int32_t len, bool reg32);

// The state of one line assembly. A port has its own; a port that reads
// several peers at once (the TCP server) keeps one per peer, so the bytes of
// two peers never meet in one line.
struct TLineAssembly {
  std::array<char, kLineCapacity> Buffer{};
  int32_t Len = 0;
  unsigned char PrevChar = 0;
  MonotonicTime LastBlock{};
  bool HadBlock = false;
};

class TSerI {
 public:
  explicit TSerI(const TPortContext& context);
  virtual ~TSerI();
  TSerI(const TSerI&) = delete;
  TSerI& operator=(const TSerI&) = delete;

  // Opens the port unless open; stamps OpenTime and OpenCount on success.
  // Always true: failures show in IsOpen, Status and errorText, and the
  // first of a run of failures goes to the context's error log.
  bool Open(std::string& errorText);
  virtual bool DoOpen(std::string& errorText) = 0;
  virtual void Close() = 0;
  // Closes the port with status "Timeout" when nothing arrived within the
  // receive time-out since it opened or last received, and opens it again
  // at once.
  void CheckRxTimeout();
  // Reads up to size bytes without waiting.
  virtual bool ReadData(char* buffer, int32_t size, bool countIt, int32_t& got);
  // Reads what is available and hands it to DataReceived; called by the pump
  // for every port each cycle.
  virtual bool Poll();
  // True: done with this write. False: keep it queued, retry next cycle.
  virtual bool WriteData(const char* buffer, int32_t len);
  virtual int32_t PortNo() const { return -1; }
  virtual std::string ParamText() const { return {}; }
  virtual std::string ClassName() const { return "TSerI"; }

  std::string Status() const;
  void SetStatus(std::string_view status);
  std::string OpenStateText() const { return IsOpen() ? "Yes" : "No"; }

  void CountRx(int64_t n);
  void CountTx(int64_t n);
  void Trace(std::string_view text, bool calledFromThread);

  // The entry of received bytes, on the thread that read them. Port is the
  // number the lines carry.
  void DataReceived(TSerI* sender, int32_t port, bool calledFromThread, const char* block,
                    int32_t len);
  // The same for several blocks received at once (datagrams), each taken as
  // DataReceived takes one, their lines handed on together after the last.
  void DataReceivedBlocks(int32_t port, bool calledFromThread, const TReceivedBlock* blocks,
                          std::size_t count);

  // Properties.
  const std::string& SerIName() const { return serIName_; }
  void SetSerIName(std::string_view name) { serIName_ = name; }
  int32_t SerINo() const { return serINo_.load(); }
  void SetSerINo(int32_t no) { serINo_.store(no); }
  // The number's cell, for whoever reads it later on its own thread.
  const std::atomic<int32_t>* SerINoCell() const { return &serINo_; }
  bool IsOpen() const { return isOpen_.load(); }
  int32_t MaxLineLen() const { return maxLineLen_; }
  void SetMaxLineLen(int32_t len);
  const std::string& Description() const { return description_; }
  void SetDescription(std::string_view d) { description_ = d; }
  bool TraceEnabled = false;
  unsigned char CRChar = 13;
  unsigned char LFChar = 10;
  TOnSerNewBlock OnBlock;
  TOnSerNewLineStr OnLineStr;
  TOnSerNewLines OnLines;
  TOnSerTrace OnTrace;

  // Counters and time stamps; readable from any thread.
  int64_t TxBytes() const { return txBytes_.load(); }
  int64_t RxBytes() const { return rxBytes_.load(); }
  int64_t OpenCount() const { return openCount_.load(); }
  TDateTime OpenTime() const { return openTime_.load(); }
  TDateTime LastRxTime() const { return lastRxTime_.load(); }
  TDateTime LastTxTime() const { return lastTxTime_.load(); }

  // Receive time-out in days (configuration seconds / 86400); 0 = none.
  double RxTimeout = 0;

  // Debug dump settings, written by the debug settings window; a change takes
  // effect from the next block.
  std::atomic<bool> DebugEnabled{false};
  std::atomic<int32_t> DebugGapMs{0};
  std::atomic<bool> DumpChar{false}, DumpDec{false}, DumpHex{false};
  std::atomic<bool> ModBusMode{false}, ModBusReg32{false};

  // Pending output, oldest first, at most kMaxQueuedWrites entries. Guarded
  // by TSerIManager::QueueLock; survives a restart of the pump.
  std::deque<std::string> OutQueue;

 protected:
  void SetIsOpen(bool open) { isOpen_.store(open); }
  // The port's failures to open go to no error log: the user is told why
  // another way.
  void KeepFailuresOutOfTheLog() { failureLogged_.store(true); }
  TDateTime WallNow() const { return NowDateTime(*context_.Clocks.Wall); }
  MonotonicTime MonoNow() const { return context_.Clocks.Monotonic(); }
  const TPortContext& Context() const { return context_; }

  // DataReceived into another line assembly than the port's own.
  void DataReceivedInto(TLineAssembly& assembly, int32_t port, bool calledFromThread,
                        const char* block, int32_t len);
  // Hands on the unfinished line of an assembly whose stream has ended.
  void FlushLine(TLineAssembly& assembly, int32_t port, bool calledFromThread);
  void FlushLine(int32_t port, bool calledFromThread) {
    FlushLine(assembly_, port, calledFromThread);
  }
  // True while Close runs for a receive time-out that opens the port again
  // at once: a port whose stream goes on across that keeps its unended line.
  bool ClosingToReopen() const { return closingToReopen_; }
  // Drops the unfinished line of the port's own assembly, for a port that
  // hands its bytes on again later.
  void DropUnfinishedLine() {
    assembly_.Len = 0;
    assembly_.PrevChar = 0;
  }

  // Receive buffer of the polled ports; one poll reads at most its size.
  std::array<char, kRxBufferSize> RxBuffer{};

 private:
  // A block's counting, block event and line assembly, without handing
  // the completed lines on.
  void TakeBlock(TLineAssembly& a, int32_t port, bool calledFromThread, const char* block,
                 int32_t len);
  void SplitLines(TLineAssembly& a, const char* data, std::size_t len, int32_t port,
                  bool calledFromThread);
  void DumpBlock(TLineAssembly& a, const char* block, int32_t len, int32_t port,
                 bool calledFromThread);
  void DeliverLine(TLineAssembly& a, int32_t port, bool calledFromThread);
  // Hands the lines gathered for OnLines on.
  void DeliverLines(int32_t port, bool calledFromThread);
  bool HasLineHandler() const { return OnLines || OnLineStr; }

  TPortContext context_;
  std::string serIName_;
  std::string description_;
  std::atomic<int32_t> serINo_{0};
  std::atomic<bool> isOpen_{false};
  int32_t maxLineLen_ = kMaxLineLenLimit;

  mutable TMutex statusLock_;
  std::string status_ GUARDED_BY(statusLock_) = "Inactive";

  TLineAssembly assembly_;
  bool closingToReopen_ = false;  // the servicing thread only
  // Lines completed in the block being assembled, for OnLines; only the
  // reading thread touches them.
  TLineBatch lines_;

  std::atomic<int64_t> txBytes_{0}, rxBytes_{0}, openCount_{0};
  // The current run of open failures is in the error log; the run ends when
  // the port opens.
  std::atomic<bool> failureLogged_{false};
  std::atomic<TDateTime> openTime_{0}, lastRxTime_{0}, lastTxTime_{0};
  std::atomic<MonotonicTime> openMono_{MonotonicTime{}}, lastRxMono_{MonotonicTime{}};
  // Threads handing lines on now. The intake may hold them back (the store
  // cannot be written): that time is no silence of the source, so the
  // receive time-out neither counts it nor closes the port meanwhile.
  std::atomic<int> handingOn_{0};
  struct THandingOn {
    explicit THandingOn(TSerI& p) : port(p) { ++port.handingOn_; }
    ~THandingOn() {
      port.lastRxMono_.store(port.MonoNow());
      --port.handingOn_;
    }
    TSerI& port;
  };
};

}  // namespace quorin
