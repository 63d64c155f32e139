// A port with no device behind it, for the receive path, the manager and the
// pump: it opens unless told not to, hands over blocks the test feeds it,
// accepts writes only while open, can hold a write back like a device under
// flow control, and can throw from Poll, WriteData or Close.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "writer/ports/config.h"
#include "writer/ports/seri.h"

namespace quorin::testing {

class FakePort : public TSerI {
 public:
  using TSerI::TSerI;

  bool DoOpen(std::string&) override {
    ++OpenCalls;
    if (FailOpen) {
      SetStatus("Open failed");
      return true;
    }
    SetIsOpen(true);
    SetStatus("Opened ok");
    return true;
  }
  void Close() override {
    ++CloseCalls;
    if (InWrite && ClosedWhileWriting) *ClosedWhileWriting = true;
    SetIsOpen(false);
    SetStatus("Closed");
    if (ThrowOnClose) throw std::runtime_error("close broke");
  }
  bool Poll() override {
    ++PollCalls;
    if (ThrowOnPoll > 0) {
      --ThrowOnPoll;
      throw std::runtime_error("poll broke");
    }
    std::string block;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (incoming_.empty()) return true;
      block = std::move(incoming_.front());
      incoming_.pop_front();
    }
    DataReceived(this, PortNo(), true, block.data(), static_cast<int32_t>(block.size()));
    return true;
  }
  bool WriteData(const char* buffer, int32_t len) override {
    if (ThrowOnWrite) throw std::runtime_error("write broke");
    if (!IsOpen()) return false;
    if (HoldWrites) {
      // Held until released, at most 30 s so a failing test cannot hang.
      InWrite = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (HoldWrites && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      InWrite = false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Written.emplace_back(buffer, static_cast<std::size_t>(len));
    return true;
  }
  int32_t PortNo() const override { return 42; }
  std::string ClassName() const override { return "FakePort"; }

  void Feed(std::string block) {
    std::lock_guard<std::mutex> lock(mutex_);
    incoming_.push_back(std::move(block));
  }
  std::vector<std::string> WrittenCopy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Written;
  }

  std::atomic<bool> FailOpen{false};
  std::atomic<bool> ThrowOnClose{false};
  std::atomic<bool> ThrowOnWrite{false};
  std::atomic<int> ThrowOnPoll{0};
  std::atomic<bool> HoldWrites{false}, InWrite{false};
  // Set when Close runs while a write is held; outlives the port.
  std::atomic<bool>* ClosedWhileWriting = nullptr;
  std::atomic<int> OpenCalls{0}, CloseCalls{0}, PollCalls{0};
  std::vector<std::string> Written;

 private:
  std::mutex mutex_;
  std::deque<std::string> incoming_;
};

inline std::unique_ptr<TSerI> CreateFakePort(const TConfigList&, const TPortContext& context,
                                             std::string& errorText) {
  (void)errorText;
  return std::make_unique<FakePort>(context);
}

// The known types plus "FAKE".
inline const std::vector<TPortType>& TypesWithFake() {
  static const std::vector<TPortType> types = PortTypesWith({{"FAKE", &CreateFakePort}});
  return types;
}

// A monotonic clock the test moves by hand.
struct ManualTicks {
  std::atomic<int64_t> Ms{1'000'000};
  MonotonicTime Now() const { return MonotonicTime(std::chrono::milliseconds(Ms.load())); }
  void Advance(int64_t ms) { Ms += ms; }
};

inline TPortContext ContextWith(ManualTicks& ticks, std::string dataDir = {}) {
  TPortContext c;
  c.DataDir = std::move(dataDir);
  c.Clocks.Monotonic = [&ticks] { return ticks.Now(); };
  c.Types = &TypesWithFake();
  return c;
}

inline TConfigList FakeConfig(const std::string& name) {
  TConfigList c(15);
  c[0] = "FAKE";
  c[1] = name;
  return c;
}

}  // namespace quorin::testing
