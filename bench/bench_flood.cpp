// The intake under a flood: four producer threads post 1,000,000 lines as
// fast as they can into TIOForm, whose user-interface thread stores them.
// Reported per round: lines per second from the first post to the last
// stored record, and the peak resident memory above the idle figure. Beside
// it, in the same run and interleaved round by round, the old way: one
// posted event per line with no bound. Medians of 7 rounds of each.
#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/launcher.h"
#include "store/quorin.h"
#include "writer/intake.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 250'000;
constexpr int64_t kLines = int64_t{kThreads} * kLinesPerThread;
constexpr int kRounds = 7;

std::string LineOf(int thread, int i) {
  return "T" + std::to_string(thread) + " " + std::to_string(i) +
         " ALARM zone 12 door contact open, operator ack pending";
}

int64_t StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string word;
  while (in >> word)
    if (word == std::string(key) + ":") {
      int64_t kib = 0;
      in >> kib;
      return kib;
    }
  return -1;
}

// The kernel's peak figure starts again from the current one.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Round {
  double linesPerSecond = 0;
  double peakMiB = 0;
};

// The old intake: one heap event per line, queued without a bound.
class PerLineEvents : public QObject {
 public:
  struct Line : QEvent {
    Line(int c, int p, std::string t)
        : QEvent(QEvent::User), Channel(c), Port(p), Text(std::move(t)) {}
    int Channel, Port;
    std::string Text;
  };
  std::function<void(const std::string&)> Store;
  std::atomic<int64_t> Handled{0};
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    Store(static_cast<Line*>(e)->Text);
    ++Handled;
    return true;
  }
};

template <typename Post, typename Done>
Round Flood(Post post, Done done) {
  ResetPeak();
  const int64_t idle = StatusKiB("VmRSS");
  const auto start = Clock::now();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&post, t] {
      for (int i = 0; i < kLinesPerThread; ++i) post(t, LineOf(t, i));
    });
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& p : producers) p.join();
  return Round{kLines / seconds, (StatusKiB("VmHWM") - idle) / 1024.0};
}

using quorin::bench::Median;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCRATCH_DIR\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  quorin::TQuorin store;
  store.Setup(1, std::string(argv[1]) + "/flood", "bench", 80, (kLines + 1000) * 90);
  std::string err;
  if (!store.Open(true, false, err)) {
    std::fprintf(stderr, "store: %s\n", err.c_str());
    return 1;
  }
  store.WaitForFill();
  const auto storeLine = [&](const std::string& text) { store.AddLine(text, 0, 46000.5, 0); };

  std::vector<double> boundedRate, boundedPeak, oldRate, oldPeak;
  for (int round = 0; round < kRounds; ++round) {
    {
      quorin::TScreenRing ring;
      quorin::TIOForm io{ring};
      io.Hooks.StoreLine = [&](const quorin::TQuorLine& l) { storeLine(l.Text); };
      const Round r = Flood([&](int t, std::string text) { io.PostLine(t, t, std::move(text)); },
                            [&] { return io.AcceptedCount() == static_cast<uint64_t>(kLines); });
      boundedRate.push_back(r.linesPerSecond);
      boundedPeak.push_back(r.peakMiB);
    }
    {
      PerLineEvents old;
      old.Store = storeLine;
      const Round r = Flood(
          [&](int t, std::string text) {
            QCoreApplication::postEvent(&old, new PerLineEvents::Line(t, t, std::move(text)));
          },
          [&] { return old.Handled.load() == kLines; });
      oldRate.push_back(r.linesPerSecond);
      oldPeak.push_back(r.peakMiB);
    }
  }
  std::printf("intake flood, %lld lines from %d threads into the store, median of %d rounds:\n",
              static_cast<long long>(kLines), kThreads, kRounds);
  std::printf("  bounded intake:        %10.0f lines/s, peak memory +%6.1f MiB (target <= 64)\n",
              Median(boundedRate), Median(boundedPeak));
  std::printf("  one event per line:    %10.0f lines/s, peak memory +%6.1f MiB (the old way)\n",
              Median(oldRate), Median(oldPeak));
  store.Close();
  return 0;
}
