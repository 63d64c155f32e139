// A List of many hits: the search window's List run collecting 100,000
// hits of "key07 AND NOT zone1" into the list window (offscreen), as a user
// runs it, against the same search on the same ring counting its hits only.
// The ring holds 4,000,000 records of the default size; the hits are spread
// over all of it, so both runs examine nearly every record. Both sides must find
// the same 100,000 hits. Target: the List run takes at most twice the
// count. Medians of 5 interleaved rounds. Usage: bench_list SCRATCH_DIR
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPrinter>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchstore.h"
#include "bench/launcher.h"
#include "platform/messagebox.h"
#include "reader/readersettings.h"
#include "reader/readerstore.h"
#include "reader/search.h"
#include "reader/ui/listform.h"
#include "reader/ui/searchform.h"
#include "store/quorin.h"
#include "store/quorin_view.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr int64_t kRecords = 4000000;
constexpr int64_t kHits = 100000;

using quorin::bench::Median;

// Every 40th record holds key07 in a zone other than 1: the hits. Another
// 40th holds key07 in zone 1x, which the NOT leaves out.
std::string LineText(int64_t i) {
  const int64_t key = i % 40;
  const int64_t zone = key == 7 ? 2 + i % 8 : key == 27 ? 10 + i % 3 : i % 13;
  char text[96];
  std::snprintf(text, sizeof text, "sensor %lld key%02lld zone%lld state changed",
                static_cast<long long>(i), static_cast<long long>(key % 20),
                static_cast<long long>(zone));
  return text;
}

quorin::TDateTime RecordTime(int64_t i) {
  return 46000.0 + static_cast<double>(i) / 86400.0;
}

bool CreateStore(const std::string& dir) {
  quorin::TQuorin store;
  if (!quorin::bench::OpenNewStore(store, dir, kRecords)) return false;
  for (int64_t i = 0; i < kRecords; ++i)
    if (!store.AddLineToRun(LineText(i), static_cast<uint8_t>(i % 5), RecordTime(i), 0))
      return false;
  return store.FlushRun();
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_list SCRATCH_DIR\n");
    return 1;
  }
  std::string work = argv[1];
  if (work.back() != '/') work += '/';
  const std::string dir = work + "list-store/";
  if (!CreateStore(dir)) return 1;

  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quorin::TQuorinView view;
  view.Setup(1, dir);
  std::string err;
  if (!view.Open(err)) {
    std::fprintf(stderr, "open failed: %s\n", err.c_str());
    return 1;
  }
  quorin::TReaderStore store(view);
  quorin::TReaderSettingsStore settings(work + "list-settings/quorread.json");
  quorin::TRecordingMessageBoxService messages;
  QPrinter printer;
  const int64_t newest = view.CurrentIndex();
  quorin::TSearchForm search(quorin::TSearchServices{
      store, settings, messages, nullptr, [](uint8_t) { return true; }, [newest] { return newest; },
      [] { return RecordTime(kRecords - 1); }, [](int64_t) {}, [] { return std::string("Bench"); },
      [dir] { return dir; }, printer});
  search.RunListInfo = [](quorin::TListInfoForm& f) {
    f.LimitListEdit->setText(QString::number(kHits));
    f.NewestFirstBox->setChecked(true);
    return int(QDialog::Accepted);
  };
  search.SetTerm(0, "key07");
  search.SetTerm(6, "zone1");
  search.SetNegate(true);
  search.SetFromNewest(true);
  search.show();
  QCoreApplication::processEvents();

  // The same expression and range, counting only.
  quorin::TSearchCriteria criteria;
  criteria.Terms[0] = "key07";
  criteria.Terms[6] = "zone1";
  criteria.Negate = true;
  criteria.PrepareTerms();
  quorin::TSearcher searcher(store);
  const quorin::TSearchRange whole{newest, view.RecordCount()};

  std::vector<double> list, count, ratio;
  for (int round = 0; round < kRounds; ++round) {
    auto t = Clock::now();
    search.ListClick();
    const double l = Seconds(t);
    t = Clock::now();
    int64_t counted = 0;
    searcher.ListEach(criteria, whole, false, kHits, [&](const std::string&) { ++counted; });
    const double c = Seconds(t);
    // Both sides must have found the same hits.
    const int shown = search.ListForm().LineCount();
    if (shown != kHits || counted != kHits ||
        search.FoundText() != QStringLiteral("Found %1 lines!").arg(kHits) ||
        search.ListForm().Lines().back() != LineText(7)) {
      std::fprintf(stderr, "List %d lines (%s), count %lld, expected %lld\n", shown,
                   search.FoundText().toStdString().c_str(), static_cast<long long>(counted),
                   static_cast<long long>(kHits));
      return 1;
    }
    list.push_back(l);
    count.push_back(c);
    ratio.push_back(l / c);
  }
  const bool met = Median(ratio) <= 2.0;
  std::printf(
      "List of %lld hits of %lld records: %.1f ms; the same search counting: %.1f ms; "
      "ratio %.2f (target <= 2)%s\n",
      static_cast<long long>(kHits), static_cast<long long>(kRecords), Median(list) * 1e3,
      Median(count) * 1e3, Median(ratio), met ? "" : " MISSED");
  view.Close();
  std::filesystem::remove_all(dir);
  return met ? 0 : 1;
}
