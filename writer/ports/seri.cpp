#include "writer/ports/seri.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/errorlog.h"
#include "common/utils.h"

namespace quorin {

int32_t NextPseudoPort() {
  static std::atomic<int32_t> counter{-1};
  return counter.fetch_sub(1);
}

std::string DumpByteText(const char* block, int32_t len, bool dumpChar, bool dumpDec,
                         bool dumpHex) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(static_cast<std::size_t>(std::max(len, 0)) * 9);
  for (int32_t i = 0; i < len; ++i) {
    const unsigned char b = static_cast<unsigned char>(block[i]);
    if (dumpChar) out += static_cast<char>(b);
    if (dumpDec) {
      out += '#';
      out += std::to_string(b);
    }
    if (dumpHex) {
      out += '$';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    out += ' ';
  }
  return out;
}

std::string ModBusText(const char* block, int32_t len, bool reg32) {
  const auto byte = [block](int32_t i) { return static_cast<unsigned char>(block[i]); };
  if (len < 2) return "Too small ModBus header ";
  std::string text = "Adr=" + PadRightWith(std::to_string(byte(0)), ' ', 3) + " Func=";
  switch (byte(1)) {
    case 1:
      text += "ReadFlags";
      break;
    case 3:
      text += "ReadRegs ";
      break;
    case 16:
      text += "WriteRegs";
      break;
    default:
      text += "Unknown";
  }
  text += ' ';
  if (byte(1) != 3) return text;
  if (len == 8) {
    text += "Adr=" + PadRightWith(std::to_string(byte(2) * 256 + byte(3)), ' ', 4) + " " +
            "NumRegs=" + PadRightWith(std::to_string(byte(4) * 256 + byte(5)), ' ', 3);
  } else if (len >= 3 && len == byte(2) + 5) {
    const int32_t count = byte(2);
    text += "ByteCount=" + std::to_string(count) + " ";
    const int32_t width = reg32 ? 4 : 2;
    for (int32_t k = 0; k < count / width; ++k) {
      const int32_t at = 3 + width * k;
      uint32_t v = 0;
      for (int32_t j = 0; j < width; ++j) v = (v << 8) | byte(at + j);
      const int64_t value = reg32 ? static_cast<int64_t>(static_cast<int32_t>(v))
                                  : static_cast<int64_t>(static_cast<int16_t>(v));
      if (k > 0) text += ' ';
      text += std::to_string(value);
    }
  }
  return text;
}

TSerI::TSerI(const TPortContext& context) : context_(context) {}

TSerI::~TSerI() = default;

bool TSerI::Open(std::string& errorText) {
  if (IsOpen()) return true;
  DoOpen(errorText);
  if (IsOpen()) {
    openTime_.store(WallNow());
    openMono_.store(MonoNow());
    ++openCount_;
    failureLogged_ = false;
  } else if (!failureLogged_.exchange(true) && !context_.ErrorLogFile.empty()) {
    // Once per run of failures, so a port retried every few seconds does
    // not fill the log.
    std::string reason = Status();
    if (reason.empty()) reason = errorText;
    std::string ignored;
    AppendLogLine(context_.ErrorLogFile, "Unable to open port " + SerIName(), ClassName() + ".Open",
                  reason, ignored, *context_.Clocks.Wall);
  }
  return true;
}

void TSerI::CheckRxTimeout() {
  if (!IsOpen() || RxTimeout <= 0 || handingOn_.load() > 0) return;
  const auto limit = std::chrono::duration<double>(RxTimeout * 86400.0);
  const MonotonicTime latest = std::max(openMono_.load(), lastRxMono_.load());
  if (MonoNow() - latest > limit) {
    // Closed first, so the status says why the port is closed; opened
    // again at once, since a closed device drops what arrives (and DTR).
    {
      closingToReopen_ = true;
      struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
      } reset{closingToReopen_};
      Close();
    }
    SetStatus("Timeout");
    std::string errorText;
    Open(errorText);
  }
}

bool TSerI::ReadData(char*, int32_t, bool, int32_t& got) {
  got = 0;
  return false;
}

bool TSerI::Poll() {
  return false;
}

bool TSerI::WriteData(const char*, int32_t) {
  return true;
}

std::string TSerI::Status() const {
  TMutexLock lock(statusLock_);
  return status_;
}

void TSerI::SetStatus(std::string_view status) {
  TMutexLock lock(statusLock_);
  status_ = status;
}

void TSerI::SetMaxLineLen(int32_t len) {
  if (len >= 1 && len <= kMaxLineLenLimit) maxLineLen_ = len;
}

void TSerI::CountRx(int64_t n) {
  if (n <= 0) return;
  rxBytes_ += n;
  lastRxTime_.store(WallNow());
  lastRxMono_.store(MonoNow());
}

void TSerI::CountTx(int64_t n) {
  if (n <= 0) return;
  txBytes_ += n;
  lastTxTime_.store(WallNow());
}

void TSerI::Trace(std::string_view text, bool calledFromThread) {
  if (TraceEnabled && OnTrace)
    OnTrace(this, PortNo(), ClassName() + ": " + std::string(text), calledFromThread);
}

void TSerI::DataReceived(TSerI*, int32_t port, bool calledFromThread, const char* block,
                         int32_t len) {
  DataReceivedInto(assembly_, port, calledFromThread, block, len);
}

void TSerI::DataReceivedBlocks(int32_t port, bool calledFromThread, const TReceivedBlock* blocks,
                               std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    TakeBlock(assembly_, port, calledFromThread, blocks[i].Data, blocks[i].Len);
  DeliverLines(port, calledFromThread);
}

void TSerI::DataReceivedInto(TLineAssembly& a, int32_t port, bool calledFromThread,
                             const char* block, int32_t len) {
  TakeBlock(a, port, calledFromThread, block, len);
  DeliverLines(port, calledFromThread);
}

void TSerI::TakeBlock(TLineAssembly& a, int32_t port, bool calledFromThread, const char* block,
                      int32_t len) {
  CountRx(len);
  if (OnBlock) OnBlock(this, port, calledFromThread, block, len);
  if (HasLineHandler() && len > 0) {
    if (DebugEnabled.load())
      DumpBlock(a, block, len, port, calledFromThread);
    else
      SplitLines(a, block, static_cast<std::size_t>(len), port, calledFromThread);
  }
  a.LastBlock = MonoNow();
  a.HadBlock = true;
}

void TSerI::FlushLine(TLineAssembly& a, int32_t port, bool calledFromThread) {
  if (HasLineHandler()) {
    DeliverLine(a, port, calledFromThread);
    DeliverLines(port, calledFromThread);
  }
  a.PrevChar = 0;
}

void TSerI::DeliverLine(TLineAssembly& a, int32_t port, bool calledFromThread) {
  if (a.Len == 0) return;
  const int32_t len = a.Len;
  // Reset before the handler runs, so a throwing handler leaves a sane state.
  a.Len = 0;
  if (OnLines)
    lines_.Add(std::string_view(a.Buffer.data(), static_cast<std::size_t>(len)));
  else if (OnLineStr) {
    const THandingOn handing(*this);
    OnLineStr(this, port, calledFromThread, std::string(a.Buffer.data(), len), len);
  }
}

void TSerI::DeliverLines(int32_t port, bool calledFromThread) {
  if (lines_.Count() == 0) return;
  if (OnLines) {
    // Cleared even when the handler throws, so no line goes twice.
    struct Clear {
      TLineBatch& b;
      ~Clear() { b.Clear(); }
    } clear{lines_};
    const THandingOn handing(*this);
    OnLines(this, port, calledFromThread, lines_);
  } else {
    lines_.Clear();
  }
}

namespace {

// Finds the bytes that stop a run of line text (NUL, cr, lf) in a block, 64
// bytes at a time: each 64 bytes are compared once and their stops kept as
// a bit mask, so a block of short lines costs a few instructions per line
// instead of a scan and a mispredicted branch per 16 bytes.
class TStopScanner {
 public:
  TStopScanner(const unsigned char* begin, const unsigned char* end, unsigned char cr,
               unsigned char lf)
      : begin_(begin), end_(end), cr_(cr), lf_(lf), base_(begin) {
    Load();
  }

  // The first stop at or after p (p within the block); end when none.
  const unsigned char* Next(const unsigned char* p) {
    for (;;) {
      if (p - base_ < 64) {
        const uint64_t ahead = mask_ & (~uint64_t{0} << (p - base_));
        if (ahead != 0) return base_ + __builtin_ctzll(ahead);
        if (end_ - base_ <= 64) return end_;
        p = base_ + 64;
      }
      base_ = begin_ + (p - begin_) / 64 * 64;
      Load();
    }
  }

 private:
  void Load() {
    const std::ptrdiff_t left = end_ - base_;
    if (left >= 64) {
      mask_ = Mask64(base_);
      return;
    }
    // The last bytes, in a copy so nothing past the block is read; the
    // padding's bits are cleared.
    std::array<unsigned char, 64> tail{};
    std::memcpy(tail.data(), base_, static_cast<std::size_t>(left));
    mask_ = left > 0 ? Mask64(tail.data()) & ((uint64_t{1} << left) - 1) : 0;
  }

  uint64_t Mask64(const unsigned char* p) const {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i crs = _mm_set1_epi8(static_cast<char>(cr_));
    const __m128i lfs = _mm_set1_epi8(static_cast<char>(lf_));
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const __m128i hit = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, crs)), _mm_cmpeq_epi8(v, lfs));
      mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(hit))} << (16 * i);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
      if (p[i] == 0 || p[i] == cr_ || p[i] == lf_) mask |= uint64_t{1} << i;
    return mask;
#endif
  }

  const unsigned char* const begin_;
  const unsigned char* const end_;
  const unsigned char cr_, lf_;
  // The 64 bytes from base_ (fewer at the end), a bit set for each stop.
  const unsigned char* base_;
  uint64_t mask_ = 0;
};

}  // namespace

void TSerI::SplitLines(TLineAssembly& a, const char* data, std::size_t len, int32_t port,
                       bool calledFromThread) {
  const unsigned char cr = CRChar;
  const unsigned char lf = LFChar;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* const end = p + len;
  const bool batched = static_cast<bool>(OnLines);
  // The block's lines take at most its bytes and the assembled line's.
  if (batched) lines_.Bytes.reserve(lines_.Bytes.size() + len + static_cast<std::size_t>(a.Len));
  TStopScanner stops(p, end, cr, lf);
  while (p < end) {
    const unsigned char* run = p;
    p = stops.Next(p);
    if (p > run) {
      a.PrevChar = p[-1];
      std::size_t n = static_cast<std::size_t>(p - run);
      // A whole line inside the block goes to the batch without a stop in
      // the assembly buffer.
      if (a.Len == 0 && batched && p < end && *p != 0 && n <= kLineCapacity) {
        lines_.Add(std::string_view(reinterpret_cast<const char*>(run), n));
      } else {
        while (n > 0) {
          // A line longer than the buffer goes on in pieces; nothing is dropped.
          if (a.Len == kLineCapacity) DeliverLine(a, port, calledFromThread);
          const std::size_t take = std::min(n, static_cast<std::size_t>(kLineCapacity - a.Len));
          std::memcpy(a.Buffer.data() + a.Len, run, take);
          a.Len += static_cast<int32_t>(take);
          run += take;
          n -= take;
        }
        if (p == end) break;
      }
    }
    const unsigned char c = *p++;
    if (c == 0) {
      a.PrevChar = 0;
      continue;
    }
    if (a.Len > 0 && !(c == lf && a.PrevChar == cr)) DeliverLine(a, port, calledFromThread);
    a.PrevChar = c;
  }
}

void TSerI::DumpBlock(TLineAssembly& a, const char* block, int32_t len, int32_t port,
                      bool calledFromThread) {
  std::string text =
      ModBusMode.load() ? ModBusText(block, len, ModBusReg32.load())
                        : DumpByteText(block, len, DumpChar.load(), DumpDec.load(), DumpHex.load());
  const auto gap = std::chrono::milliseconds(DebugGapMs.load());
  // A pause longer than the gap starts a new dump line.
  if (!a.HadBlock || MonoNow() - a.LastBlock > gap) text.insert(0, "\r\n");
  SplitLines(a, text.data(), text.size(), port, calledFromThread);
}

}  // namespace quorin
