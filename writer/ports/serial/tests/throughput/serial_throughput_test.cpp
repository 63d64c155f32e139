// A serial port fed flat out. A program of its own, run alone (a machine
// busy with other tests starves socat). It checks every line in order within
// a deadline that a port reading one buffer per cycle (about 20 KB/s) cannot
// meet, and prints the rate it saw; the speed itself is no test's business.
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
// cycle, so 4 MB arrive at the pump's real cadence, every line in order.
TEST_F(SerialOverSocat, APortFedFlatOutDeliversEveryLineInOrder) {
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
  // pseudo-terminal ends the writer instead of hanging the test.
  double rate = 0;
  {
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
    rate = static_cast<double>(text.size()) / 1e6 / seconds;
    std::printf("serial throughput: %.2f MB/s (%zu bytes in %.3f s)\n", rate, text.size(), seconds);
  }
  ::close(peer);
  pump->Stop();

  RecordProperty("MBPerSecond", std::to_string(rate));
}

}  // namespace
}  // namespace quorin
