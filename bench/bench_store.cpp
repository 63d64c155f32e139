// Store benchmarks, each against the physical limit measured in the same run,
// medians of 5 interleaved rounds:
//  1. AddLine into a 1,000,000-record store against a plain loop of pwrite of
//     the same records plus the 4-byte pointer write, without locks.
//  2. The same records held in runs of 1,024 (an intake drain) and written
//     with FlushRun, against one plain pwrite per 1,024 records plus the
//     pointer write, without locks.
//  3. Creating the default 140,000,008-byte store (until the fill is done)
//     against writing the same bytes with one large sequential write.
// Usage: bench_store SCRATCH_DIR
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchstore.h"
#include "bench/launcher.h"
#include "store/quorin.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorin::TQuorin;

// Dirty pages of the previous run are written back first, so that neither
// side of a comparison pays for the other's writeback.
Clock::time_point SettledStart() {
  ::sync();
  // Taken after sync returns, so the flush itself is not part of the timed span.
  return Clock::now();
}

// Steady clock, so a change of the wall clock during a round does not distort the figure.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Names are appended straight to dir, so dir must end in "/"; a file that is already gone is not
// an error.
void RemoveStore(const std::string& dir) {
  for (const char* name : {quorin::kDatFileName, quorin::kPekFileName, quorin::kXmlFileName})
    std::filesystem::remove(dir + name);
}

// Lines differ in length and cycle through 977 zones: i = 1000 gives "zone 23" (1000 % 977) and
// "sensor 1000".
std::string LineText(int64_t i) {
  return "2026-12-12 13:05:00 ALARM zone " + std::to_string(i % 977) + " sensor " +
         std::to_string(i) + " state changed";
}

using quorin::bench::Median;

constexpr int kRounds = 5;
// 1,000,000 records are 976 full runs of 1,024 plus a last run of 576.
constexpr int64_t kRunLength = 1024;

// Times four writers of the same count of lines into one store opened once. Two go through the
// store's API, per line and per run. Two go straight to its files with pwrite. Prints rates from
// the medians.
int BenchAppend(const std::string& dir) {
  const int64_t count = quorin::kDefaultRecordCount;
  TQuorin store;
  if (!quorin::bench::OpenNewStore(store, dir, quorin::kDefaultRecordCount)) return 1;
  const int recordSize = store.RecordSize();

  // Texts and encoded records are built before any timing, so formatting and encoding are never
  // measured.
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(count));
  for (int64_t i = 0; i < count; ++i) texts.push_back(LineText(i));
  // Record i sits at byte i * recordSize, encoded from the same text, 3 and 46000.5 that the
  // AddLine calls pass.
  std::vector<char> records(static_cast<std::size_t>(count) * recordSize);
  for (int64_t i = 0; i < count; ++i)
    quorin::EncodeRecord(records.data() + i * recordSize, recordSize, 46000.5, texts[i], 3, false);

  // Stops at the first failed AddLine and names its index on standard error.
  const auto addLines = [&] {
    for (int64_t i = 0; i < count; ++i)
      if (!store.AddLine(texts[i], 3, 46000.5, 0)) {
        std::fprintf(stderr, "AddLine failed at %lld\n", static_cast<long long>(i));
        return false;
      }
    return true;
  };
  // Flushes after every kRunLength-th line (i = 1023, 2047, ...), and once more at the end for the
  // last partial run of 576.
  const auto addRuns = [&] {
    for (int64_t i = 0; i < count; ++i) {
      if (!store.AddLineToRun(texts[i], 3, 46000.5, 0) ||
          ((i + 1) % kRunLength == 0 && !store.FlushRun())) {
        std::fprintf(stderr, "run failed at %lld\n", static_cast<long long>(i));
        return false;
      }
    }
    return store.FlushRun();
  };
  // The plain writes, one record or kRunLength records at a time.
  const auto rawWrites = [&](int64_t per) {
    // Opened apart from the still-open store, under the store's file names, so neither write takes
    // the store's locks.
    const int dat = ::open(store.DatFileName().c_str(), O_RDWR | O_CLOEXEC);
    const int pek = ::open(store.PekFileName().c_str(), O_RDWR | O_CLOEXEC);
    bool good = dat >= 0 && pek >= 0;
    // Stops at the first short or failed write; good then carries the failure out.
    for (int64_t i = 0; good && i < count; i += per) {
      // The last chunk is shorter: with per = 1024 it starts at i = 999,424 and has n = 576.
      const int64_t n = std::min(per, count - i);
      const auto bytes = static_cast<std::size_t>(n * recordSize);
      good = ::pwrite(dat, records.data() + i * recordSize, bytes, i * recordSize) ==
             static_cast<ssize_t>(bytes);
      // The index of the chunk's last record, written as 4 bytes at offset 0 of the pointer file:
      // i = 0, n = 1024 gives 1023.
      const auto low = static_cast<uint32_t>(i + n - 1);
      good = good && ::pwrite(pek, &low, 4, 0) == 4;
    }
    if (dat >= 0) ::close(dat);
    if (pek >= 0) ::close(pek);
    return good;
  };

  std::vector<double> storeSecs, rawSecs, runSecs, rawRunSecs;
  // Each round times the four in the same order, each after SettledStart, so drift during the run
  // spreads over all four.
  for (int round = 0; round < kRounds; ++round) {
    auto start = SettledStart();
    if (!addLines()) return 1;
    storeSecs.push_back(Seconds(start));
    start = SettledStart();
    if (!rawWrites(1)) return 1;
    rawSecs.push_back(Seconds(start));
    start = SettledStart();
    if (!addRuns()) return 1;
    runSecs.push_back(Seconds(start));
    start = SettledStart();
    if (!rawWrites(kRunLength)) return 1;
    rawRunSecs.push_back(Seconds(start));
  }
  store.Close();
  RemoveStore(dir);

  // Lines per median second: 1,000,000 lines in a median of 2.0 s give 500,000 lines/s.
  const double storeRate = count / Median(storeSecs);
  const double rawRate = count / Median(rawSecs);
  const double runRate = count / Median(runSecs);
  const double rawRunRate = count / Median(rawRunSecs);
  std::printf("1,000,000-record store, medians of %d interleaved rounds:\n", kRounds);
  std::printf("AddLine:                                %12.0f lines/s\n", storeRate);
  std::printf("pwrite record + pointer, no locks:      %12.0f lines/s\n", rawRate);
  std::printf("ratio %.2f (target >= 0.50) %s\n", storeRate / rawRate,
              storeRate / rawRate >= 0.5 ? "ok" : "BELOW TARGET");
  std::printf("runs of %lld, FlushRun:                %12.0f lines/s (%.1fx AddLine)\n",
              static_cast<long long>(kRunLength), runRate, runRate / storeRate);
  std::printf("pwrite per %lld records + pointer:     %12.0f lines/s\n",
              static_cast<long long>(kRunLength), rawRunRate);
  std::printf("ratio %.2f\n", runRate / rawRunRate);
  return 0;
}

// Times creating and filling the default store against writing the same number of bytes with plain
// write calls to a fresh file; the ratio is plain time over create time.
int BenchCreate(const std::string& dir) {
  const int64_t size = quorin::DatFileSizeOf(quorin::RecordSizeOf(quorin::kDefaultTextLength),
                                             quorin::kDefaultRecordCount);
  // The bytes the fill produces, for the plain write.
  std::vector<char> bytes(static_cast<std::size_t>(size));
  // Record i holds kEmptyLinePrefix followed by i. Bytes of size past the last record, if there
  // are any, stay zero from the vector's construction.
  const int recordSize = quorin::RecordSizeOf(quorin::kDefaultTextLength);
  for (int64_t i = 0; i < quorin::kDefaultRecordCount; ++i)
    quorin::EncodeRecord(bytes.data() + i * recordSize, recordSize, 46000.5,
                         std::string(quorin::kEmptyLinePrefix) + std::to_string(i), 0, false);

  std::vector<double> createSecs, writeSecs;
  for (int round = 0; round < kRounds; ++round) {
    // A leftover store from the previous round or from BenchAppend would otherwise be opened
    // instead of created.
    RemoveStore(dir);
    auto start = SettledStart();
    {
      // Scoped so that destruction of the store also falls inside the timed span.
      TQuorin store;
      if (!quorin::bench::OpenNewStore(store, dir, quorin::kDefaultRecordCount)) return 1;
      store.Close();
    }
    createSecs.push_back(Seconds(start));
    RemoveStore(dir);

    const std::string plain = dir + "plain.dat";
    start = SettledStart();
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Loops because write may accept fewer bytes than asked; a zero or negative result, including
    // from a descriptor that failed to open, ends the benchmark with 1.
    for (int64_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, bytes.data() + done, static_cast<std::size_t>(size - done));
      if (n <= 0) return 1;
      done += n;
    }
    ::close(fd);
    writeSecs.push_back(Seconds(start));
    std::filesystem::remove(plain);
  }
  const double create = Median(createSecs);
  const double write = Median(writeSecs);
  std::printf("create default store (%lld bytes), fill done: %8.3f s\n",
              static_cast<long long>(size), create);
  std::printf("one sequential write of the same bytes:         %8.3f s\n", write);
  // Plain write 0.7 s against create 1.0 s gives 0.70, just on target.
  std::printf("ratio %.2f (target >= 0.70) %s\n", write / create,
              write / create >= 0.7 ? "ok" : "BELOW TARGET");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_store SCRATCH_DIR\n");
    return 2;
  }
  // The trailing "/" is needed because file names are appended directly.
  const std::string dir = std::string(argv[1]) + "/store-bench/";
  std::filesystem::create_directories(dir);
  int rc = BenchAppend(dir);
  // The create benchmark runs only when the append benchmark succeeded; the scratch directory is
  // removed either way.
  if (rc == 0) rc = BenchCreate(dir);
  std::filesystem::remove_all(dir);
  return rc;
}
