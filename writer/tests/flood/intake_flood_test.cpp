// A flood into the intake: four port threads post a million lines as fast
// as they can while the user-interface thread stores them. Every line must
// reach the store, each thread's lines in their order, and the memory must
// stay bounded. Built as its own program so that AddressSanitizer keeps no
// quarantine of freed blocks, which would hide the intake's own figure.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "store/quorin.h"
#include "store/quorin_view.h"
#include "writer/intake.h"

namespace quorin {
namespace {

using quorin::testing::ProcessEventsUntil;
using quorin::testing::TempDir;
using quorin::testing::TestApp;

// A figure of /proc/self/status in KiB: VmRSS now, VmHWM the peak.
int64_t StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string word;
  while (in >> word)
    if (word == key + ":") {
      int64_t kib = 0;
      in >> kib;
      return kib;
    }
  return -1;
}

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 250'000;
constexpr int64_t kLines = int64_t{kThreads} * kLinesPerThread;
// A line the length of a typical alarm printout's.
const std::string kTail = " ALARM zone 12 door contact open, operator ack pending";

std::string LineOf(int thread, int i) {
  return "T" + std::to_string(thread) + " " + std::to_string(i) + kTail;
}

TEST(IntakeFlood, AMillionLinesFromFourThreadsAreStoredInOrderInBoundedMemory) {
  TestApp();
  TempDir dir;
  TQuorin store;
  store.Setup(1, dir.Path(), "", 0, 0);
  store.SetDefaults();
  store.SetTextLength(80);
  store.SetRecordCount(kLines + 1000);
  store.UpdateRecordSize();
  store.CalcFileSize();
  std::string err;
  ASSERT_TRUE(store.Open(true, false, err)) << err;
  store.WaitForFill();

  TScreenRing ring;
  TIOForm io{ring};
  int64_t storeFailures = 0;
  // As the writer hooks it: each drain's lines as one run.
  io.Hooks.StoreLine = [&](const TQuorLine& l) {
    if (!store.AddLineToRun(l.Text, l.ColorNo, l.DateTime, l.Blink)) ++storeFailures;
  };
  io.Hooks.StoreFlush = [&] {
    if (store.FlushRun()) return true;
    ++storeFailures;
    return false;
  };
  const int64_t idleKiB = StatusKiB("VmRSS");

  std::vector<std::thread> ports;
  for (int t = 0; t < kThreads; ++t)
    ports.emplace_back([&io, t] {
      for (int i = 0; i < kLinesPerThread; ++i) io.PostLine(t, t, LineOf(t, i));
    });
  const bool all = ProcessEventsUntil(
      [&] { return io.AcceptedCount() == static_cast<uint64_t>(kLines); }, std::chrono::minutes(5));
  for (auto& p : ports) p.join();
  ASSERT_TRUE(all) << io.AcceptedCount() << " of " << kLines << " lines arrived";
  EXPECT_EQ(storeFailures, 0);
  const int64_t peakKiB = StatusKiB("VmHWM");
  EXPECT_LE(peakKiB, idleKiB + 64 * 1024)
      << "idle " << idleKiB << " KiB, peak " << peakKiB << " KiB; most lines queued "
      << io.PeakQueued() << ", waits " << io.IntakeWaits();

  // Read back independently of the writer's instance.
  TQuorinView view;
  view.Setup(1, dir.Path());
  ASSERT_TRUE(view.Open(err)) << err;
  std::vector<int> next(kThreads, 0);
  int64_t records = 0;
  view.OnTrueLine = [&](const TQuorinView&, int64_t, const std::string& text, TDateTime, uint8_t,
                        uint8_t) {
    ++records;
    const int t = text[1] - '0';
    ASSERT_TRUE(text[0] == 'T' && t >= 0 && t < kThreads) << text;
    ASSERT_EQ(text, LineOf(t, next[t])) << "out of order";
    ++next[t];
  };
  for (int64_t n = 0; n < kLines; ++n) view.ReadRecordAt(n);
  EXPECT_EQ(records, kLines);
  EXPECT_EQ(next, std::vector<int>(kThreads, kLinesPerThread));
}

}  // namespace
}  // namespace quorin
