// Growing the default 1,000,000-record store (140,000,008 bytes, its newest
// line half way round the ring) to 2,000,000 records with TDatResizer,
// against `cp` of the data file and `sync` of the copy, medians of 5
// interleaved rounds. Target: cp+sync time / resize time >= 0.5. Both sides
// start from the same file with the page cache written back; each checks
// the size it wrote.
// Usage: bench_resize SCRATCH_DIR
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/launcher.h"
#include "store/datresizer.h"
#include "store/quorin.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using quorin::bench::Median;

// Runs the command to its end and reports whether it exited well; the baseline uses it for `cp`
// and `sync`.
bool Run(const std::vector<std::string>& args) {
  quorin::bench::LaunchOptions o;
  o.Args = args;
  return quorin::bench::ExitedWell(quorin::bench::RunToEnd(o));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_resize SCRATCH_DIR\n");
    return 2;
  }
  // Every run starts from an empty resize directory under the scratch directory, removed and
  // recreated below.
  const std::string dir = std::string(argv[1]) + "/resize/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  quorin::TQuorin store;
  store.Setup(1, dir, "", 0, 0);
  store.SetDefaults();
  store.UpdateRecordSize();
  store.CalcFileSize();
  std::string err;
  if (!store.Open(true, false, err)) {
    std::fprintf(stderr, "create failed: %s\n", err.c_str());
    return 1;
  }
  store.WaitForFill();
  const int64_t count = store.RecordCount();
  // Adding count / 2 lines puts the newest line half way round the ring; with the default
  // 1,000,000 records that is 500,000 lines.
  for (int64_t i = 0; i < count / 2; ++i)
    store.AddLineToRun("2026-12-12 13:05:00 ALARM sensor " + std::to_string(i), 0, 1, 0);
  store.Close();
  const std::string dat = dir + quorin::kDatFileName;
  const std::string master = dir + "master.dat";
  const std::string copy = dir + "copy.dat";
  // The master keeps the filled file so that every round, on either side, starts from the same
  // bytes.
  fs::copy_file(dat, master, fs::copy_options::overwrite_existing);
  const auto masterSize = static_cast<int64_t>(fs::file_size(master));
  // The size the data file must have after growing to twice the record count; each resize is
  // checked against it.
  const int64_t grownSize = quorin::DatFileSizeOf(store.RecordSize(), 2 * count);

  std::vector<double> resize, baseline;
  for (int round = 0; round < 5; ++round) {
    // Restores the data file, drops the last round's copy, and `sync` writes the page cache back
    // before timing.
    fs::copy_file(master, dat, fs::copy_options::overwrite_existing);
    fs::remove(copy);
    ::sync();
    quorin::TQuorin q;
    q.Setup(1, dir, "", 0, 0);
    if (!q.Open(false, true, err)) {
      std::fprintf(stderr, "open failed: %s\n", err.c_str());
      return 1;
    }
    quorin::TDatResizer r;
    // The resizer takes its settings while the store is open; the store is closed before the clock
    // starts, so only Run is timed.
    r.SetFrom(q, 2 * count, q.TextLength());
    q.Close();
    auto start = Clock::now();
    if (!r.Run()) {
      std::fprintf(stderr, "resize failed: %s\n", r.ErrorText.c_str());
      return 1;
    }
    resize.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (static_cast<int64_t>(fs::file_size(dat)) != grownSize) {
      std::fprintf(stderr, "grown file has the wrong size\n");
      return 1;
    }
    // Restores the master again so `cp` copies the original masterSize bytes rather than the grown
    // file.
    fs::copy_file(master, dat, fs::copy_options::overwrite_existing);
    ::sync();
    start = Clock::now();
    // If `cp` fails, `sync` is not run.
    if (!Run({"cp", dat, copy}) || !Run({"sync", copy})) {
      std::fprintf(stderr, "cp or sync failed\n");
      return 1;
    }
    baseline.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (static_cast<int64_t>(fs::file_size(copy)) != masterSize) {
      std::fprintf(stderr, "copy has the wrong size\n");
      return 1;
    }
  }
  // Above 1 means the resize beat cp+sync; for example, 0.6 s of cp+sync against 1.0 s of resize
  // gives 0.60, which meets the target.
  const double ratio = Median(baseline) / Median(resize);
  std::printf(
      "resize 1,000,000 -> 2,000,000 records (%lld -> %lld bytes): median %.3f s; "
      "cp+sync of the file: median %.3f s; ratio %.2f (target >= 0.5) %s\n",
      static_cast<long long>(masterSize), static_cast<long long>(grownSize), Median(resize),
      Median(baseline), ratio, ratio >= 0.5 ? "OK" : "BELOW TARGET");
  // Reached only on success; the early returns leave the scratch files in place.
  fs::remove_all(dir);
  return 0;
}
