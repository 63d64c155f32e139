// Reader benchmarks on a full default store (1,000,000 records of 140 bytes):
//  1. Opening the channel and showing its newest page (store open, newest
//     record, the 350 live lines, a manual page of 50 rows) against opening
//     QUORIN.DAT and reading the same records with pread alone. Target: at
//     most 3 times, i.e. nothing scans the file at open. The open runs on
//     one window's store and view, as the reader shows each channel it opens;
//     the first open of a window made for it alone (the program's start) and
//     the same open of a store of 1,000 records (what an open costs whatever
//     the size) are shown beside it.
//  2. The resident memory of the built reader (offscreen) with that store
//     open, against the same reader on a store of 1,000 records. Target: at
//     most 80 MB.
//  3. Following a backlog of 999,999 records (the whole ring but the newest,
//     across the ring's end): the store's follow reporting every record,
//     against reading the same records with pread alone; the reader's poll,
//     which takes only the newest 350; and the same records read one by
//     one, as the follow read them before it read blocks.
// Medians of 7 interleaved rounds (5 for 2 and 3). Usage: bench_reader SCRATCH_DIR
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchstore.h"
#include "bench/launcher.h"
#include "reader/readerstore.h"
#include "reader/readerview.h"
#include "store/quorin.h"
#include "store/quorin_view.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;
constexpr int kPerRound = 200;
constexpr int kPageRows = 50;

using quorin::bench::Median;

bool CreateStore(const std::string& dir, int64_t records) {
  quorin::TQuorin store;
  if (!quorin::bench::OpenNewStore(store, dir, records)) return false;
  // Newest record in the middle of the ring, so the live lines are one read.
  for (int i = 0; i < 500000; ++i) store.AddLine("ALARM zone " + std::to_string(i), i % 5, 1, 0);
  return true;
}

// The store and the view of the reader's main window, which lives as long
// as the program and shows each channel it opens.
struct TWindowParts {
  quorin::TQuorinView store;
  quorin::TReaderStore readerStore{store};
  quorin::TReaderView view{readerStore};
};

// What the reader does to show a channel: open read-only, the newest record,
// the live lines, a manual page ending at the newest record.
double ReaderOpen(TWindowParts& parts, const std::string& dir) {
  const auto start = Clock::now();
  quorin::TQuorinView& store = parts.store;
  quorin::TReaderView& view = parts.view;
  view.ResetView();
  store.Setup(1, dir);
  std::string err;
  if (!store.Open(err)) {
    std::fprintf(stderr, "open failed: %s\n", err.c_str());
    std::exit(1);
  }
  view.ReadLastLine();
  view.FillLiveLines();
  view.SetLinesPerPage(kPageRows, 1);
  view.SetManualMode();
  if (view.PageLines[kPageRows].RecNo != store.CurrentIndex()) std::exit(2);
  store.Close();
  view.SetTrueMode();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same with a window made for this open alone, as at the program's start.
double FirstReaderOpen(const std::string& dir) {
  const auto start = Clock::now();
  auto parts = std::make_unique<TWindowParts>();
  ReaderOpen(*parts, dir);
  parts.reset();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same records with pread alone: the pointer, then the 350 records
// ending at the newest one.
double PreadOpen(const std::string& dir, int recordSize) {
  const auto start = Clock::now();
  const int pek = ::open((dir + "QUORIN.PEK").c_str(), O_RDONLY | O_CLOEXEC);
  int64_t newest = 0;
  if (pek < 0 || ::pread(pek, &newest, 8, 0) != 8) std::exit(3);
  ::close(pek);
  const int dat = ::open((dir + "QUORIN.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> page(static_cast<std::size_t>(quorin::kLineBufferSize) * recordSize);
  const int64_t first = newest - quorin::kLineBufferSize + 1;
  if (dat < 0 || ::pread(dat, page.data(), page.size(), first * recordSize) !=
                     static_cast<ssize_t>(page.size()))
    std::exit(4);
  ::close(dat);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long StatusKb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  return -1;
}

std::string ProgramDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self(buf, n > 0 ? n : 0);
  return self.substr(0, self.rfind('/') + 1);
}

// Resident and peak memory (kB) of the built reader showing the channel.
std::pair<long, long> ReaderMemory(const std::string& work, const std::string& channel) {
  const std::string cfg = work + "cfg-" + std::to_string(::getpid()) + std::to_string(rand());
  const std::string run = work + "run";
  std::filesystem::create_directories(run);
  ::chmod(run.c_str(), 0700);
  quorin::bench::LaunchOptions options;
  options.Args = {ProgramDir() + "../reader/quorread", channel + "QUORIN.XML"};
  options.Env = {"QT_QPA_PLATFORM=offscreen", "QUORIN_MESSAGE_ANSWER=ok", "XDG_CONFIG_HOME=" + cfg,
                 "XDG_RUNTIME_DIR=" + run, "HOME=" + work};
  options.ReplaceEnv = true;
  quorin::bench::Launched reader(options);
  if (!reader.Started()) std::exit(5);
  const pid_t pid = reader.Pid();
  // The first open of a channel writes its settings key.
  const std::string settings = cfg + "/quorin/quorread.json";
  for (int i = 0; i < 600 && !std::filesystem::exists(settings); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Several follow ticks and blink repaints.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::pair<long, long> kb{StatusKb(pid, "VmRSS:"), StatusKb(pid, "VmHWM:")};
  reader.Stop();
  return kb;
}

void SetPointer(const std::string& dir, int64_t n) {
  const int pek = ::open((dir + "QUORIN.PEK").c_str(), O_WRONLY | O_CLOEXEC);
  if (pek < 0 || ::pwrite(pek, &n, 8, 0) != 8) std::exit(6);
  ::close(pek);
}

void OpenView(quorin::TQuorinView& store, const std::string& dir) {
  store.Setup(1, dir);
  std::string err;
  if (!store.Open(err)) {
    std::fprintf(stderr, "open failed: %s\n", err.c_str());
    std::exit(1);
  }
}

// A follower opened with the pointer at `from` that then finds it at `to`:
// the store's follow reporting every record in between.
double FollowBacklog(const std::string& dir, int64_t from, int64_t to, int64_t expected) {
  SetPointer(dir, from);
  quorin::TQuorinView store;
  int64_t seen = 0;
  std::size_t bytes = 0;
  store.OnTrueLine = [&](const quorin::TQuorinView&, int64_t, const std::string& line, double,
                         uint8_t, uint8_t) {
    ++seen;
    bytes += line.size();
  };
  OpenView(store, dir);
  SetPointer(dir, to);
  const auto start = Clock::now();
  store.Follow();
  const double t = std::chrono::duration<double>(Clock::now() - start).count();
  if (seen != expected || bytes == 0) std::exit(7);
  return t;
}

// The same records one by one, each under its own lock.
double ReadEachBacklog(const std::string& dir, int64_t from, int64_t to, int64_t expected) {
  SetPointer(dir, from);
  quorin::TQuorinView store;
  int64_t seen = 0;
  store.OnTrueLine = [&](const quorin::TQuorinView&, int64_t, const std::string&, double, uint8_t,
                         uint8_t) { ++seen; };
  OpenView(store, dir);
  SetPointer(dir, to);
  const auto start = Clock::now();
  for (int64_t n = from; n != to;) {
    store.NextIndex(n);
    store.ReadRecordAt(n);
  }
  const double t = std::chrono::duration<double>(Clock::now() - start).count();
  if (seen != expected) std::exit(8);
  return t;
}

// The reader's follow tick over the same backlog.
double PollBacklog(TWindowParts& parts, const std::string& dir, int64_t from, int64_t to) {
  SetPointer(dir, from);
  parts.view.ResetView();
  OpenView(parts.store, dir);
  parts.view.ReadLastLine();
  parts.view.FillLiveLines();
  SetPointer(dir, to);
  const auto start = Clock::now();
  parts.view.PollStore();
  const double t = std::chrono::duration<double>(Clock::now() - start).count();
  if (parts.view.LiveLines[1].RecNo != to) std::exit(9);
  parts.store.Close();
  return t;
}

// The same records with pread alone, in 1 MiB reads, each record's text
// length taken so the bytes are looked at.
double PreadBacklog(const std::string& dir, int64_t from, int64_t count, int64_t ring,
                    int recordSize) {
  const auto start = Clock::now();
  const int dat = ::open((dir + "QUORIN.DAT").c_str(), O_RDONLY | O_CLOEXEC);
  if (dat < 0) std::exit(10);
  const int64_t perRead = (1 << 20) / recordSize;
  std::vector<char> buf(static_cast<std::size_t>(perRead * recordSize));
  std::size_t bytes = 0;
  int64_t n = (from + 1) % ring;
  for (int64_t left = count; left > 0;) {
    const int64_t k = std::min({left, perRead, ring - n});
    const auto size = static_cast<std::size_t>(k * recordSize);
    if (::pread(dat, buf.data(), size, n * recordSize) != static_cast<ssize_t>(size)) std::exit(11);
    for (int64_t i = 0; i < k; ++i)
      bytes += quorin::RecordText(buf.data() + i * recordSize, recordSize).size();
    left -= k;
    n = (n + k) % ring;
  }
  ::close(dat);
  if (bytes == 0) std::exit(12);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_reader SCRATCH_DIR\n");
    return 1;
  }
  std::string work = argv[1];
  if (work.back() != '/') work += '/';
  const std::string full = work + "reader-full/";
  const std::string small = work + "reader-small/";
  if (!CreateStore(full, quorin::kDefaultRecordCount) || !CreateStore(small, 1000)) return 1;
  const int recordSize = quorin::RecordSizeOf(quorin::kDefaultTextLength);
  auto window = std::make_unique<TWindowParts>();

  std::vector<double> reader, pread, ratio, smallReader, first, firstRatio;
  for (int round = 0; round < kRounds; ++round) {
    double r = 0, p = 0, s = 0, f = 0;
    for (int i = 0; i < kPerRound; ++i) {
      p += PreadOpen(full, recordSize);
      r += ReaderOpen(*window, full);
      s += ReaderOpen(*window, small);
      f += FirstReaderOpen(full);
    }
    reader.push_back(r / kPerRound);
    pread.push_back(p / kPerRound);
    smallReader.push_back(s / kPerRound);
    first.push_back(f / kPerRound);
    ratio.push_back(r / p);
    firstRatio.push_back(f / p);
  }
  std::printf(
      "open full store + newest page: reader %.1f us, pread alone %.1f us, ratio %.2f "
      "(target <= 3); reader on a 1,000-record store %.1f us; the first open of a new window "
      "%.1f us, ratio %.2f\n",
      Median(reader) * 1e6, Median(pread) * 1e6, Median(ratio), Median(smallReader) * 1e6,
      Median(first) * 1e6, Median(firstRatio));

  std::vector<double> fullRss, smallRss, fullPeak;
  for (int round = 0; round < 5; ++round) {
    const auto f = ReaderMemory(work, full);
    const auto s = ReaderMemory(work, small);
    fullRss.push_back(f.first / 1024.0);
    fullPeak.push_back(f.second / 1024.0);
    smallRss.push_back(s.first / 1024.0);
  }
  std::printf(
      "reader resident memory: full store %.1f MB (peak %.1f MB), 1,000-record store "
      "%.1f MB (target <= 80 MB)\n",
      Median(fullRss), Median(fullPeak), Median(smallRss));

  {
    // From the newest record (mid-ring) round to the one before it.
    quorin::TQuorinView probe;
    OpenView(probe, full);
    const int64_t newest = probe.CurrentIndex();
    const int64_t ring = probe.RecordCount();
    probe.Close();
    const int64_t to = (newest - 1 + ring) % ring;
    const int64_t backlog = ring - 1;
    std::vector<double> follow, pread, each, poll, ratio;
    for (int round = 0; round < 5; ++round) {
      pread.push_back(PreadBacklog(full, newest, backlog, ring, recordSize));
      follow.push_back(FollowBacklog(full, newest, to, backlog));
      poll.push_back(PollBacklog(*window, full, newest, to));
      each.push_back(ReadEachBacklog(full, newest, to, backlog));
      ratio.push_back(follow.back() / pread.back());
    }
    SetPointer(full, newest);
    std::printf(
        "follow a backlog of %lld records: store follow %.1f ms, pread alone %.1f ms, ratio "
        "%.2f; one read per record %.1f ms; the reader's poll (newest 350) %.3f ms\n",
        static_cast<long long>(backlog), Median(follow) * 1e3, Median(pread) * 1e3, Median(ratio),
        Median(each) * 1e3, Median(poll) * 1e3);
  }
  std::filesystem::remove_all(full);
  std::filesystem::remove_all(small);
  return 0;
}
