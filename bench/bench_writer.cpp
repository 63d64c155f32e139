// Lines per second from TIOForm::PostLine on a producer thread to the record
// in the store, with no filters and the main window (offscreen) repainting;
// beside it the store's bare AddLine rate measured in the same run. Medians
// of 5 interleaved rounds.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/launcher.h"
#include "platform/messagebox.h"
#include "store/quorin.h"
#include "writer/ui/mainform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Twice the lines per round, so one round never wraps the ring.
constexpr int64_t kRecords = 400000;  // ring size of both stores
constexpr int kLines = 200000;        // lines per round
constexpr int kRounds = 5;

using quorin::bench::Median;

std::string LineText(int i) {
  return "BENCH 2024-05-06 07:08:09 ALARM ZONE " + std::to_string(i % 977) +
         " DETECTOR TRIGGERED VALUE " + std::to_string(i);
}

// One round of the store's bare AddLine: lines per second.
double BareAddLineRound(quorin::TQuorin& store, const std::vector<std::string>& texts) {
  const auto start = Clock::now();
  // Only the loop is timed; AddLine's result is not checked.
  for (int i = 0; i < kLines; ++i) store.AddLine(texts[static_cast<std::size_t>(i)], 0, 46000.5, 0);
  return kLines / std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts the repaints of the screen view.
class PaintCounter : public QObject {
 public:
  int Paints = 0;
  // Returning false lets each paint event through to the view, so the count does not change the
  // repainting.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_writer <scratch directory>\n");
    return 2;
  }
  // Set before QApplication is constructed, because the platform plugin is chosen then; a platform
  // the caller already chose is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string scratch = std::string(argv[1]) + "/bench_writer/";
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch + "bare");
  std::filesystem::create_directories(scratch + "channel");

  std::vector<std::string> texts;
  texts.reserve(kLines);
  for (int i = 0; i < kLines; ++i) texts.push_back(LineText(i));

  QApplication app(argc, argv);
  quorin::TQuorin bareStore;
  // The size argument is kRecords times the record size, which gives the bare store the same ring
  // as the channel's.
  bareStore.Setup(1, scratch + "bare/", "bench", quorin::kDefaultTextLength,
                  kRecords * quorin::RecordSizeOf(quorin::kDefaultTextLength));
  std::string err;
  if (!bareStore.Open(true, false, err)) {
    std::fprintf(stderr, "bare store: %s\n", err.c_str());
    return 1;
  }
  // Waiting here keeps the initial fill out of every timed round.
  bareStore.WaitForFill();
  std::vector<double> bareRates, rates;

  quorin::TUnattendedMessageBoxService messages(quorin::MsgOk, false, "");
  int paints = 0;
  {
    quorin::TWriterCore core(scratch + "channel/", messages);
    // Called when the channel has no store yet; it sizes the new store to kRecords and accepts it.
    core.NewStoreDialog = [](quorin::TQuorin& s) {
      s.SetRecordCount(kRecords);
      return true;
    };
    quorin::TMainForm form(core);
    if (!form.Start(true)) return 1;
    core.Store->WaitForFill();
    PaintCounter counter;
    form.Screen()->installEventFilter(&counter);
    for (int round = 0; round < kRounds; ++round) {
      bareRates.push_back(BareAddLineRound(bareStore, texts));
      // AcceptedCount only grows, so each round measures the difference from its own starting
      // value.
      const uint64_t before = core.IO->AcceptedCount();
      const auto start = Clock::now();
      // Lines are posted from another thread, while the main thread keeps running the event loop
      // below, so repaints compete with intake as they would in use.
      std::thread producer([&] {
        for (int i = 0; i < kLines; ++i)
          core.IO->PostLine(0, 1, texts[static_cast<std::size_t>(i)]);
      });
      while (core.IO->AcceptedCount() - before < static_cast<uint64_t>(kLines))
        QApplication::processEvents(QEventLoop::AllEvents, 50);
      // Time is taken when the last line is accepted, before the join, so the producer's exit is
      // not counted.
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      producer.join();
      rates.push_back(kLines / s);
    }
    paints = counter.Paints;
    form.ShutDown();
  }
  bareStore.Close();
  std::filesystem::remove_all(scratch);

  const double rate = Median(rates);
  const double bare = Median(bareRates);
  std::printf("intake, post to stored record, screen repainting: %12.0f lines/s (%d repaints)\n",
              rate, paints);
  std::printf("store AddLine alone:                              %12.0f lines/s\n", bare);
  std::printf("intake rate %.0f (target >= 100000) %s\n", rate,
              rate >= 100000 ? "ok" : "BELOW TARGET");
  std::printf("ratio to bare AddLine %.2f\n", rate / bare);
  return 0;
}
