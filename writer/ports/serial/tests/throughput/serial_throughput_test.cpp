// The throughput of a serial port fed flat out. A program of its own, run
// alone (a machine busy with other tests starves socat), since the figure
// is what it checks.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "writer/ports/serial/tests/socat_serial_fixture.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using testing::OpenPeer;
using testing::SerialOverSocat;
using testing::WaitUntil;

// A device sending flat out: the port reads everything waiting in each
// cycle, so a pseudo-terminal fed as fast as socat moves it delivers well
// over 1 MB/s at the pump's real cadence, every line in order.
TEST_F(SerialOverSocat, APortFedFlatOutDeliversAtLeastOneMegabytePerSecondInOrder) {
  auto pump = TDataIOThread::Start(manager);
  auto& port = dynamic_cast<TSerIComport&>(*manager.Channels(0));
  ASSERT_TRUE(WaitUntil([&] { return port.IsOpen(); })) << port.Status();
  const int peer = OpenPeer(dir.File("a"));
  ASSERT_GE(peer, 0);

  constexpr int kLines = 65600;  // 61 bytes each: 4 MB
  std::string text;
  text.reserve(std::size_t{kLines} * 64);
  char line[80];
  for (int i = 0; i < kLines; ++i) {
    std::snprintf(line, sizeof line, "%08d flat out through the pseudo-terminal, in its order\r\n",
                  i);
    text += line;
  }
  ASSERT_GE(text.size(), 4000000u);

  // The peer is non-blocking and every wait on it is bounded, so a stalled
  // pseudo-terminal ends the writer instead of hanging the test. The figure
  // is the median of three rounds, as the machine is shared.
  std::vector<double> rates;
  for (int round = 0; round < 3; ++round) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      lines.clear();
    }
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sent{0};
    const auto started = std::chrono::steady_clock::now();
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < text.size() && !stop) {
        const ssize_t n =
            ::write(peer, text.data() + done, std::min<std::size_t>(text.size() - done, 65536));
        if (n > 0) {
          done += static_cast<std::size_t>(n);
          sent = done;
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        pollfd p{peer, POLLOUT, 0};
        ::poll(&p, 1, 50);
      }
    });
    const bool all = WaitUntil([&] { return LineCount() == kLines; }, 30s, 1ms);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    stop = true;
    writer.join();
    ASSERT_TRUE(all) << LineCount() << " lines of " << kLines << ", " << sent << " bytes sent";
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (int i = 0; i < kLines; ++i) {
        std::snprintf(line, sizeof line, "%08d flat out through the pseudo-terminal, in its order",
                      i);
        ASSERT_EQ(lines[static_cast<std::size_t>(i)], line);
      }
    }
    rates.push_back(static_cast<double>(text.size()) / 1e6 / seconds);
    std::printf("serial throughput, round %d: %.2f MB/s (%zu bytes in %.3f s)\n", round + 1,
                rates.back(), text.size(), seconds);
  }
  ::close(peer);
  pump->Stop();

  std::sort(rates.begin(), rates.end());
  const double median = rates[1];
  RecordProperty("MBPerSecond", std::to_string(median));
  std::printf("serial throughput: median %.2f MB/s\n", median);
  EXPECT_GE(median, 1.0);
}

}  // namespace
}  // namespace quorin
