// Reader analysis and export against tools that do the same work on the
// same lines (LC_ALL=C, warm cache), medians of 5 interleaved rounds:
//  1. counting 1,000,000 records by one key part (the first word) with 100
//     and with 99,999 distinct keys against
//     `cut -d' ' -f1 | sort | uniq -c | sort -rn | head -201`; both top
//     lists must agree (target: their time / ours at least 1.0);
//  2. exporting the 1,000,000 records as text against `cat` of the same
//     text, byte-equal outputs (target at least 0.5);
//  3. a spreadsheet export of 100,000 records against python3-openpyxl's
//     write-only mode writing the same cells (target at least 1.0), and our
//     peak resident memory for it (target at most 100 MB);
//  4. merging three 1,000,000-line channels into text against
//     `sort -s -m` of three time-keyed text files, equal line counts
//     (target at least 0.5);
//  5. the zip step on the text export against `zip -6` (target at least 0.8).
// Usage: bench_analysis SCRATCH_DIR [analysis|text|spreadsheet|merge] (default: all)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/launcher.h"
#include "common/fileio.h"
#include "reader/analysis.h"
#include "reader/export.h"
#include "store/quorin.h"
#include "store/store_format.h"

namespace {

using Clock = std::chrono::steady_clock;
// Every measured figure is a median over this many rounds, and peer and ours run inside the same
// round so both face the same machine state.
constexpr int kRounds = 5;
constexpr int64_t kRecords = 1000000;
// The text length fixes the record size through RecordSizeOf, so the store, the scan request and
// the export sources must all use this one value or they would read records at the wrong offsets.
constexpr int kTextLength = quorin::kDefaultTextLength;

using quorin::bench::Median;

// Wall seconds on the steady clock, so a change of system time cannot distort a round.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A store of `records` lines made by the store library and filled directly.
bool MakeStore(const std::string& dir, int64_t records,
               const std::function<quorin::TQuorLine(int64_t)>& line, const std::string& textFile) {
  // The store is first created empty through the store library so its files and header exist; the
  // records are then written over the data file in one block, which is far faster than appending a
  // million lines through the library.
  std::filesystem::create_directories(dir);
  {
    quorin::TQuorin q;
    q.Setup(1, dir, "Bench", 0, 0);
    q.SetDefaults();
    q.SetTextLength(kTextLength);
    q.SetRecordCount(records);
    q.UpdateRecordSize();
    q.CalcFileSize();
    std::string err;
    if (!q.Open(true, false, err)) {
      std::fprintf(stderr, "create failed: %s\n", err.c_str());
      return false;
    }
    q.WaitForFill();
    q.Close();
  }
  const int size = quorin::RecordSizeOf(kTextLength);
  // The whole data file is built in memory first: records × record size bytes, so a million
  // records need a million record sizes of memory at once.
  std::vector<char> data(static_cast<std::size_t>(records * size));
  std::ofstream text(textFile, std::ios::binary);
  for (int64_t n = 0; n < records; ++n) {
    const quorin::TQuorLine l = line(n);
    quorin::EncodeRecord(data.data() + n * size, size, l.DateTime, l.Text, l.ColorNo, false);
    // Each stored text also goes to the peer's text file with a newline, so the text export must
    // reproduce that file byte for byte.
    text << l.Text << '\n';
  }
  const int fd = ::open((dir + quorin::kDatFileName).c_str(), O_WRONLY);
  // A single pwrite at offset 0; a short write counts as failure just like an error.
  const bool ok =
      fd >= 0 && ::pwrite(fd, data.data(), data.size(), 0) == static_cast<ssize_t>(data.size());
  if (fd >= 0) ::close(fd);
  // The last record number, written as eight raw bytes in host byte order, marks all records from
  // 0 through records - 1 as present.
  const int64_t current = records - 1;
  std::string err;
  return ok &&
         quorin::WriteFileAtomic(dir + quorin::kPekFileName,
                                 std::string(reinterpret_cast<const char*>(&current), 8), err);
}

// Runs a peer; its wall time, -1 when it failed.
double RunPeer(const std::vector<std::string>& args, const std::string& outFile) {
  quorin::bench::LaunchOptions o;
  o.Args = args;
  // The environment is replaced, not extended, so LC_ALL=C makes sort and uniq compare raw bytes
  // and no user setting changes the peer's work.
  o.Env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  o.ReplaceEnv = true;
  o.StdoutFile = outFile;
  const auto start = Clock::now();
  const int status = quorin::bench::RunToEnd(o);
  // The time includes starting the process, as a user running the command would see it.
  const double s = Seconds(start);
  // A negative status, a signal or a non-zero exit all count as failure, and the caller stops the
  // benchmark on -1.
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed with status %d\n", args[0].c_str(), status);
    return -1;
  }
  return s;
}

using quorin::bench::ReadAll;

quorin::TExportSource SourceOf(const std::string& dir, int64_t records) {
  quorin::TExportSource s;
  s.BaseDir = dir;
  s.DatPath = dir + quorin::kDatFileName;
  s.RecordSize = quorin::RecordSizeOf(kTextLength);
  s.RecordCount = records;
  // The three values are a first record number, a last one and the count between them inclusive,
  // as the spreadsheet part shows with 900000, 999999 and 100000.
  s.Stretch = {0, records - 1, records};
  return s;
}

int64_t LineCount(const std::string& path) {
  const std::string s = ReadAll(path);
  // Counts newline bytes, so a last line without a newline is not counted on either side.
  return std::count(s.begin(), s.end(), '\n');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_analysis SCRATCH_DIR\n");
    return 1;
  }
  std::string work = argv[1];
  // A trailing slash lets every path below be built by plain concatenation.
  if (work.back() != '/') work += '/';
  // Line buffering makes each result appear as soon as its part ends, even when output goes to a
  // pipe or file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string only = argc > 2 ? argv[2] : "";
  // No second argument runs every part; otherwise only the part with that exact name runs.
  const auto runs = [&only](const char* part) { return only.empty() || only == part; };

  // 1. Analysis.
  for (const int distinct : {100, 99999}) {
    // Even when analysis is not run, the 99,999-key store is still built for the text and
    // spreadsheet exports, which read it; the merge part builds its own stores.
    if (!runs("analysis") && !(distinct == 99999 && (runs("text") || runs("spreadsheet"))))
      continue;
    const std::string dir = work + "analysis-" + std::to_string(distinct) + "/";
    // Both passes write this one file, so after the loop it holds the 99,999-key texts, the ones
    // the text export is compared against.
    const std::string lines = work + "analysis-lines.txt";
    if (!MakeStore(
            dir, kRecords,
            [distinct](int64_t n) {
              quorin::TQuorLine l;
              // 7919 shares no factor with 100 or with 99,999, so every key from KEY0 up occurs;
              // for example n = 2 with 100 keys gives 15838 % 100 = 38, "KEY38 alarm zone 2 sensor
              // 2".
              l.Text = "KEY" + std::to_string((n * 7919) % distinct) + " alarm zone " +
                       std::to_string(n % 977) + " sensor " + std::to_string(n);
              // Each record is one second, 1/86400 of a day, after the one before.
              l.DateTime = 46000.0 + static_cast<double>(n) / 86400.0;
              return l;
            },
            lines))
      return 1;
    if (!runs("analysis")) continue;  // the store serves the exports
    // The script counts the first space-separated field, orders by count descending and keeps the
    // first 201 lines.
    std::ofstream(work + "top.sh") << "cut -d' ' -f1 \"$1\" | sort | uniq -c | sort -rn | "
                                      "head -201\n";
    std::vector<double> ours, peer, ratio;
    std::string oursTop, peerTop;
    for (int round = 0; round < kRounds; ++round) {
      quorin::TTTList list;
      quorin::TKeyDef def;
      def.KeyPos[0] = 1;
      list.SetKeyDef(def);
      quorin::TScanRequest r;
      r.DatFileName = dir + quorin::kDatFileName;
      r.PekFileName = dir + quorin::kPekFileName;
      r.RecordSize = quorin::RecordSizeOf(kTextLength);
      r.RecordCount = kRecords;
      // The scan starts at the last record and ToTime lies far above the largest stored time
      // (about 46011.6), so no record is cut off by time.
      r.StartRecNo = kRecords - 1;
      r.ToTime = 999999.0;
      auto t = Clock::now();
      list.StartScan(r);
      while (list.Running()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      const auto rows = list.Result(1);
      const double o = Seconds(t);
      // A scan that stopped early would time less work, so anything short of every record fails
      // the run.
      if (list.RecordsAdded() != kRecords) {
        std::fprintf(stderr, "the scan counted %lld records\n",
                     static_cast<long long>(list.RecordsAdded()));
        return 1;
      }
      const double p = RunPeer({"sh", work + "top.sh", lines}, work + "top.out");
      if (p < 0) return 1;
      // Same work: the same counts in the same order.
      oursTop.clear();
      // Only the count column is compared, so keys tied on a count may come in a different order
      // on each side without failing; the row counts must still agree.
      for (const auto& row : rows) oursTop += row.CountText + "\n";
      peerTop.clear();
      std::istringstream in(ReadAll(work + "top.out"));
      long long count = 0;
      std::string key;
      while (in >> count >> key) peerTop += std::to_string(count) + "\n";
      if (oursTop != peerTop) {
        std::fprintf(stderr, "top lists differ for %d keys\n", distinct);
        return 1;
      }
      ours.push_back(o);
      peer.push_back(p);
      // The ratio is taken per round and its median reported, which is not the ratio of the two
      // medians.
      ratio.push_back(p / o);
    }
    std::printf(
        "analysis of %lld records, %d keys: ours %.1f ms, cut|sort|uniq -c|sort -rn %.1f ms "
        "(ratio %.2f, target >= 1.0)\n",
        static_cast<long long>(kRecords), distinct, Median(ours) * 1e3, Median(peer) * 1e3,
        Median(ratio));
  }

  // 2. Text export against cat, 5. zip against zip -6.
  const std::string storeDir = work + "analysis-99999/";
  const std::string linesFile = work + "analysis-lines.txt";
  if (runs("text")) {
    std::vector<double> ours, peer, ratio, zipOurs, zipPeer, zipRatio;
    for (int round = 0; round < kRounds; ++round) {
      quorin::TExportJob job;
      job.Sources = {SourceOf(storeDir, kRecords)};
      job.Format = quorin::TExportFormat::UnixText;
      job.OutFileName = work + "EXPORT.TXT";
      quorin::TExportRun run;
      auto t = Clock::now();
      const quorin::TExportResult r = run.Run(job);
      const double o = Seconds(t);
      if (!r.Ok) {
        std::fprintf(stderr, "export: %s\n", r.Text.c_str());
        return 1;
      }
      const double p = RunPeer({"cat", linesFile}, work + "cat.out");
      // Byte equality requires the export to write each text followed by a single newline, in
      // store order, and nothing else.
      if (p < 0 || ReadAll(work + "cat.out") != ReadAll(job.OutFileName)) {
        std::fprintf(stderr, "text export differs from the lines\n");
        return 1;
      }
      ours.push_back(o);
      peer.push_back(p);
      ratio.push_back(p / o);

      // zip adds to an archive that already exists, so the old one is removed to make every round
      // create it from nothing.
      std::filesystem::remove(work + "PEER.ZIP");
      std::string zipError;
      t = Clock::now();
      // Both sides compress the text export just written, so they work on the same input.
      if (!quorin::ZipExportFile(quorin::DefaultFileSystem(), job.OutFileName, work + "EXPORT.ZIP",
                                 zipError)) {
        std::fprintf(stderr, "zip: %s\n", zipError.c_str());
        return 1;
      }
      const double z = Seconds(t);
      const double zp =
          RunPeer({"zip", "-6", "-q", work + "PEER.ZIP", job.OutFileName}, work + "zip.out");
      if (zp < 0) return 1;
      zipOurs.push_back(z);
      zipPeer.push_back(zp);
      zipRatio.push_back(zp / z);
    }
    std::printf(
        "text export of %lld lines: ours %.1f ms, cat %.1f ms (ratio %.2f, target >= 0.5)\n",
        static_cast<long long>(kRecords), Median(ours) * 1e3, Median(peer) * 1e3, Median(ratio));
    std::printf("zip step: ours %.1f ms, zip -6 %.1f ms (ratio %.2f, target >= 0.8)\n",
                Median(zipOurs) * 1e3, Median(zipPeer) * 1e3, Median(zipRatio));
  }

  // 3. Spreadsheet export against openpyxl's write-only mode.
  if (runs("spreadsheet")) {
    constexpr int64_t kSheetRecords = 100000;
    // The peer script starts a new sheet every 30,000 rows (100,000 rows give sheets of 30,000,
    // 30,000, 30,000 and 10,000), turns the day count into a datetime from 1899-12-30, and writes
    // up to 50 words per row, numbers as integers.
    std::ofstream(work + "book.py") << "import sys, datetime, openpyxl\n"
                                       "from openpyxl.cell import WriteOnlyCell\n"
                                       "wb = openpyxl.Workbook(write_only=True)\n"
                                       "ws = None\n"
                                       "rows = 0\n"
                                       "base = datetime.datetime(1899, 12, 30)\n"
                                       "for line in open(sys.argv[1], encoding='cp1252'):\n"
                                       "    if rows % 30000 == 0:\n"
                                       "        ws = wb.create_sheet(str(rows // 30000 + 1))\n"
                                       "    t, text = line.rstrip('\\n').split('|', 1)\n"
                                       "    row = [base + datetime.timedelta(days=float(t))]\n"
                                       "    for w in text.split()[:50]:\n"
                                       "        try:\n"
                                       "            row.append(int(w))\n"
                                       "        except ValueError:\n"
                                       "            row.append(w)\n"
                                       "    ws.append(row)\n"
                                       "    rows += 1\n"
                                       "wb.save(sys.argv[2])\n";
    {
      std::ofstream timed(work + "timed.txt", std::ios::binary);
      // The peer's input covers records 900,000 to 999,999, with the same time and text formulas
      // as the 99,999-key store, the stretch that our export reads.
      for (int64_t n = kRecords - kSheetRecords; n < kRecords; ++n) {
        char t[32];
        std::snprintf(t, sizeof t, "%.10f", 46000.0 + static_cast<double>(n) / 86400.0);
        timed << t << "|KEY" << (n * 7919) % 99999 << " alarm zone " << n % 977 << " sensor " << n
              << "\n";
      }
    }
    std::vector<double> ours, peer, ratio;
    long peakKb = 0;
    for (int round = 0; round < kRounds; ++round) {
      quorin::TExportJob job;
      quorin::TExportSource s = SourceOf(storeDir, kRecords);
      s.Stretch = {kRecords - kSheetRecords, kRecords - 1, kSheetRecords};
      job.Sources = {s};
      job.Format = quorin::TExportFormat::Spreadsheet;
      job.OutFileName = work + "EXPORT.XLSX";
      // In a child of its own, so its peak memory is the export's.
      auto t = Clock::now();
      // The export runs in a forked child so wait4 reports the child's own peak resident size; the
      // time includes the fork.
      const pid_t pid = fork();
      if (pid == 0) {
        quorin::TExportRun run;
        // _exit ends the child without running exit handlers or flushing stdio buffers inherited
        // from the parent.
        _exit(run.Run(job).Ok ? 0 : 1);
      }
      int status = 0;
      rusage usage{};
      wait4(pid, &status, 0, &usage);
      const double o = Seconds(t);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "spreadsheet export failed\n");
        return 1;
      }
      // ru_maxrss is in kilobytes on Linux; the largest value over all rounds is reported.
      peakKb = std::max(peakKb, usage.ru_maxrss);
      const double p =
          RunPeer({"/usr/bin/python3", work + "book.py", work + "timed.txt", work + "PEER.XLSX"},
                  work + "py.out");
      if (p < 0) return 1;
      ours.push_back(o);
      peer.push_back(p);
      ratio.push_back(p / o);
    }
    std::printf(
        "spreadsheet export of %lld lines: ours %.1f ms, openpyxl write-only %.1f ms "
        "(ratio %.2f, target >= 1.0); our peak memory %.1f MB (target <= 100 MB)\n",
        static_cast<long long>(kSheetRecords), Median(ours) * 1e3, Median(peer) * 1e3,
        Median(ratio), static_cast<double>(peakKb) / 1024.0);
  }

  // 4. Merge of three channels against sort -s -m.
  if (runs("merge")) {
    std::vector<std::string> dirs, keyed;
    for (int c = 0; c < 3; ++c) {
      const std::string dir = work + "merge-" + std::to_string(c) + "/";
      const std::string lines = work + "merge-lines-" + std::to_string(c) + ".txt";
      const auto line = [c](int64_t n) {
        quorin::TQuorLine l;
        char text[64];
        std::snprintf(text, sizeof text, "C%d line %lld alarm zone %lld", c,
                      static_cast<long long>(n), static_cast<long long>(n % 977));
        l.Text = text;
        // Channel c's record n lies 3n + c seconds in, so the three channels interleave strictly:
        // times 0, 1, 2 come from channels 0, 1, 2, then 3, 4, 5, and so on.
        l.DateTime = 46000.0 + static_cast<double>(n * 3 + c) / 86400.0;
        return l;
      };
      if (!MakeStore(dir, kRecords, line, lines)) return 1;
      // The peer's input: each line keyed by its time, in time order.
      std::ofstream k(work + "keyed-" + std::to_string(c) + ".txt", std::ios::binary);
      for (int64_t n = 0; n < kRecords; ++n) {
        char t[32];
        // Zero-padding to 12 digits makes byte order equal number order under LC_ALL=C; for
        // example n = 5 on channel 2 gives 000000000017, and the largest key, 2999999, needs only
        // 7 digits.
        std::snprintf(t, sizeof t, "%012lld ", static_cast<long long>(n * 3 + c));
        k << t << line(n).Text << "\n";
      }
      dirs.push_back(dir);
      keyed.push_back(work + "keyed-" + std::to_string(c) + ".txt");
    }
    std::vector<double> ours, peer, ratio;
    for (int round = 0; round < kRounds; ++round) {
      quorin::TExportJob job;
      job.Merge = true;
      // LinesBack of kRecords asks for as many lines per source as each store holds.
      job.Scope.LinesBack = kRecords;
      for (const std::string& d : dirs) {
        quorin::TExportSource s;
        s.BaseDir = d;
        job.Sources.push_back(s);
      }
      job.Format = quorin::TExportFormat::UnixText;
      job.OutFileName = work + "MERGE.TXT";
      quorin::TExportRun run;
      auto t = Clock::now();
      const quorin::TExportResult r = run.Run(job);
      const double o = Seconds(t);
      // Each of the three channels must contribute all of its records: 3,000,000 lines in all.
      if (!r.Ok || r.Exported != 3 * kRecords) {
        std::fprintf(stderr, "merge: %s\n", r.Text.c_str());
        return 1;
      }
      const double p =
          RunPeer({"sort", "-s", "-m", "-k1,1", keyed[0], keyed[1], keyed[2]}, work + "sort.out");
      // Only the line counts are compared, not the order of the lines.
      if (p < 0 || LineCount(work + "sort.out") != LineCount(job.OutFileName)) {
        std::fprintf(stderr, "merge line counts differ\n");
        return 1;
      }
      ours.push_back(o);
      peer.push_back(p);
      ratio.push_back(p / o);
    }
    std::printf(
        "merge of 3 x %lld lines: ours %.1f ms, sort -s -m %.1f ms (ratio %.2f, target >= "
        "0.5)\n",
        static_cast<long long>(kRecords), Median(ours) * 1e3, Median(peer) * 1e3, Median(ratio));
  }
  return 0;
}
