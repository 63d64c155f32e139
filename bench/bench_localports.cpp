// The text-file and store-follower ports against their baselines, medians of
// 5 interleaved rounds. Usage:
//   bench_localports SCRATCH_DIR [text|text-store|text-writer|follower]
//
// The headline is the whole writer against rsyslogd's imfile, both timed
// from the drop of the file to its last line written: that is what a user
// runs. The port's own figures (the port and a store, without the writer
// around them) follow.
//
// Text file: a 100 MB file of 80-byte lines dropped into a directory is read
// by the text-file port (blocks of 1 MiB, no pauses, deleted after reading,
// its state file written as in the writer) and every line appended to a
// store; against the store's bare append of the
// same lines, split beforehand, and against rsyslogd's imfile reading the
// same file into a file (a private configuration and work directory,
// rsyslogd in the foreground, started and stopped here). As in the writer,
// the port's thread reads and splits while another thread stores: each
// block's lines are handed over through a bounded queue, taken as the
// writer's intake takes them, and appended by the store's own loop, flushed
// after each hand-over as a drain of the intake does. For comparison the
// same with the lines stored on the port's own thread, in its line event
// (no target). The port and the bare append must have every line once, in
// order; rsyslogd must have every line (its queue workers may reorder).
//
// Whole writer: the built quorin, started and idle, on a channel whose only
// port is a text-file port on a drop directory with the same settings and
// whose store holds every line of the file; the clock runs from the file's
// rename into the drop directory until the store's newest record is the
// file's last line (the time from the port opening the file beside it).
// The store is then read back: every line once, in order.
//
// State saves: how many times the port of the whole writer wrote its state
// down (renames seen on the channel directory) while it read the file, and
// the time of one such save (a temporary file written and renamed) alone.
//
// Follower: a writer thread appends lines to a store at full speed, in runs
// as the writer's intake drains them; the store-follower port follows it,
// against a bare loop of the store's own follow. Lines lost (a gap in the
// numbers) and lines the port counted as passed over must be 0.
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/launcher.h"
#include "store/quorin.h"
#include "store/quorin_view.h"
#include "store/store_format.h"
#include "writer/ports/follower/followerport.h"
#include "writer/ports/portstate.h"
#include "writer/ports/textfile/textfileport.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using quorin::TLineBatch;
using quorin::TQuorin;
using quorin::bench::ReadAll;
using quorin::bench::WaitFor;

constexpr int kRounds = 5;
constexpr int64_t kFileBytes = 100 * 1000 * 1000;
constexpr int kLineBytes = 80;  // with its LF
constexpr int64_t kFileLines = kFileBytes / kLineBytes;
// The writer's store: every line of the file and the writer's own beside them.
constexpr int64_t kWriterRing = kFileLines + 50000;
// The text-file port's block size (BLOCK in the environment changes it).
const int32_t kPortBlock = std::getenv("BLOCK") ? std::atoi(std::getenv("BLOCK")) : 1 << 20;
constexpr int64_t kFollowLines = 2000000;
// The followed ring holds them all: a follower that lags the writer, as any
// reader of a store written at full speed does, loses nothing by lagging.
constexpr int64_t kFollowRing = 2100000;
// Lines of one run of the full-speed writer, as one intake drain brings them.
constexpr int kWriterRun = 1000;
// Lines the hand-over to the store holds before the port's thread waits, the
// bound of the writer's intake.
constexpr std::size_t kHandOverLines = 16384;

using quorin::bench::Median;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The line number in a line "<letter><9 digits> xxx...".
int64_t SeqOf(std::string_view line) {
  if (line.size() < 11 || line[10] != ' ') return -1;
  int64_t v = 0;
  for (std::size_t i = 1; i < 10; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    v = v * 10 + (line[i] - '0');
  }
  return v;
}

std::string LineText(char letter, int64_t seq) {
  char head[32];
  std::snprintf(head, sizeof head, "%c%09lld ", letter, static_cast<long long>(seq));
  std::string line = head;
  line.resize(kLineBytes - 1, 'x');
  return line;
}

// Counts lines in order: the next number expected and the ones out of it.
struct Tally {
  int64_t count = 0, next = 0, wrong = 0;
  void Add(std::string_view line) {
    if (SeqOf(line) != next) ++wrong;
    next = SeqOf(line) + 1;
    ++count;
  }
};

std::unique_ptr<TQuorin> OpenStore(const std::string& dir, bool create, int64_t records = 1000000) {
  auto store = std::make_unique<TQuorin>();
  store->Setup(1, dir, "", 0, 0);
  if (create) {
    store->SetDefaults();
    store->SetTextLength(kLineBytes);
    store->SetRecordCount(records);
    store->UpdateRecordSize();
    store->CalcFileSize();
  }
  std::string err;
  if (!store->Open(create, false, err)) Fail("store " + dir + ": " + err);
  store->WaitForFill();
  return store;
}

// Puts the file into dir under name at once: copied to a hidden name first.
void DropFile(const std::string& source, const std::string& dir, const std::string& name) {
  std::filesystem::copy_file(source, dir + ".drop.tmp",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(dir + ".drop.tmp", dir + name);
}

struct TextResult {
  double seconds = 0;
  Tally tally;
};

// The store's own append of the lines, split beforehand.
TextResult BareAppendRound(const std::string& storeDir, const std::vector<std::string>& lines) {
  auto store = OpenStore(storeDir, false);
  TextResult r;
  const auto start = Clock::now();
  for (const std::string& line : lines) {
    if (store->AddLineToRun(line, 0, 45000.0, 0)) r.tally.Add(line);
  }
  store->FlushRun();
  r.seconds = Seconds(Clock::now() - start);
  store->Close();
  return r;
}

// Appends a block's lines as a drain of the writer's intake does (each text
// taken into one buffer), flushes the store, and notes the time when the
// last line is in.
void StoreLines(TQuorin& store, const TLineBatch& batch, std::string& text, Tally& tally,
                std::atomic<bool>& done, Clock::time_point& end) {
  for (std::size_t i = 0; i < batch.Count(); ++i) {
    const std::string_view line = batch.Line(i);
    text.assign(line);
    if (store.AddLineToRun(text, 0, 45000.0, 0)) tally.Add(line);
  }
  store.FlushRun();
  if (tally.count >= kFileLines && !done) {
    end = Clock::now();
    done = true;
  }
}

// Stores the lines handed over to it on a thread of its own.
class StoreThread {
 public:
  StoreThread(TQuorin& store, Tally& tally, std::atomic<bool>& done, Clock::time_point& end)
      : store_(store), tally_(tally), done_(done), end_(end), thread_([this] { Run(); }) {}
  ~StoreThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Takes the lines (the batch is left empty); waits while the queue is full.
  void HandOver(TLineBatch& batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_ == 0 || queued_ + batch.Count() <= kHandOverLines; });
    queued_ += batch.Count();
    queue_.push_back(std::move(batch));
    batch.Clear();
    changed_.notify_all();
  }

 private:
  void Run() {
    std::string text;
    for (;;) {
      TLineBatch batch;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch = std::move(queue_.front());
        queue_.pop_front();
        queued_ -= batch.Count();
      }
      changed_.notify_all();
      StoreLines(store_, batch, text, tally_, done_, end_);
    }
  }

  TQuorin& store_;
  Tally& tally_;
  std::atomic<bool>& done_;
  Clock::time_point& end_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TLineBatch> queue_;
  std::size_t queued_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// The text-file port reading the dropped file into the store, from its
// first block to the last line stored; the lines handed over to a store
// thread, or, with onPortThread, stored in the port's line event.
TextResult TextFilePortRound(const std::string& scratch, const std::string& storeDir,
                             const std::string& source, bool onPortThread) {
  const std::string drop = scratch + "drop/";
  std::filesystem::create_directories(drop);
  auto store = OpenStore(storeDir, false);
  quorin::TSerITextFile port(quorin::PortContextFor(scratch));
  port.SetSerIName("Drop");
  port.FileSpec = drop;
  port.BlockSize = kPortBlock;
  port.BlockDelay = 0;
  port.SearchInterval = 20;
  port.DeleteAfterRead = true;
  TextResult r;
  std::atomic<bool> started{false}, done{false};
  Clock::time_point start, end;
  std::string text;
  port.OnBlock = [&](quorin::TSerI*, int32_t, bool, const char*, int32_t) {
    if (!started) {
      start = Clock::now();
      started = true;
    }
  };
  std::optional<StoreThread> storeThread;
  if (onPortThread) {
    port.OnLines = [&](quorin::TSerI*, int32_t, bool, TLineBatch& batch) {
      StoreLines(*store, batch, text, r.tally, done, end);
    };
  } else {
    storeThread.emplace(*store, r.tally, done, end);
    port.OnLines = [&](quorin::TSerI*, int32_t, bool, TLineBatch& batch) {
      storeThread->HandOver(batch);
    };
  }
  std::string error;
  DropFile(source, drop, "lines.txt");
  port.Open(error);
  if (!WaitFor([&] { return done.load(); }, 300s)) Fail("text-file port: " + port.Status());
  port.Close();
  storeThread.reset();
  store->Close();
  r.seconds = Seconds(end - start);
  return r;
}

// rsyslogd's imfile reading the dropped file into a file, from the drop to
// the last line counted in that file.
TextResult RsyslogRound(const std::string& dir, const std::string& source) {
  // In the foreground, stopped and reaped when the round ends.
  quorin::bench::Launched rsyslog(
      quorin::bench::RsyslogPeer(dir,
                                 "module(load=\"imfile\" mode=\"inotify\")\n"
                                 "input(type=\"imfile\" file=\"" +
                                     dir + "in/lines.txt\" tag=\"bench\" ruleset=\"bench\")\n"));
  std::filesystem::create_directories(dir + "in");
  if (!rsyslog.Started() ||
      !WaitFor([&] { return std::filesystem::exists(dir + "rsyslogd.pid"); }, 30s))
    Fail("rsyslogd did not start: " + ReadAll(dir + "stderr.txt"));
  // Its inputs are set up once it runs.
  std::this_thread::sleep_for(500ms);
  TextResult r;
  quorin::bench::GrowingFileLines output(quorin::bench::RsyslogOutput(dir));
  const auto follow = [&] { output.Poll([&](std::string_view line) { r.tally.Add(line); }); };
  // Copied beside it first, so the drop itself is a rename.
  std::filesystem::copy_file(source, dir + "in/.lines.tmp");
  const auto start = Clock::now();
  std::filesystem::rename(dir + "in/.lines.tmp", dir + "in/lines.txt");
  auto lastGrowth = Clock::now();
  int64_t last = -1;
  while (r.tally.count < kFileLines && Clock::now() - lastGrowth < 30s) {
    follow();
    if (r.tally.count != last) {
      last = r.tally.count;
      lastGrowth = Clock::now();
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  r.seconds = Seconds(lastGrowth - start);
  return r;
}

// The built writer, next to this benchmark's directory.
std::string gProgram;

using quorin::bench::WriterOptions;

int64_t ModifiedNs(const std::string& path) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(path, ec);
  return ec ? -1 : static_cast<int64_t>(t.time_since_epoch().count());
}

// A channel whose store holds every line of the file and whose only port
// reads the files dropped into drop/ in the port's largest blocks, without
// pauses, searching as often as it may and deleting what it read.
void PrepareWriterChannel(const std::string& dir) {
  std::filesystem::create_directories(dir + "drop");
  OpenStore(dir, true, kWriterRing)->Close();
  std::string why;
  if (!quorin::bench::PrepareWriterChannel(
          dir, gProgram,
          "<Serial1><V1>TEXTFILE</V1><V2>Drop</V2><V3/><V4/><V5>13,10</V5><V6>" + dir +
              "drop/</V6><V7>" + std::to_string(quorin::kMaxTextBlockSize) +
              "</V7><V8>0</V8><V9>0</V9><V10>D</V10><V11>0</V11><V12/><V13/><V14/><V15/>"
              "</Serial1>",
          why))
    Fail(why);
}

// The writer's store read beside it: the pointer under the store's lock,
// the records with one read per stretch of the ring.
class StoreTail {
 public:
  explicit StoreTail(const std::string& dir) {
    store_.Setup(1, dir, "", 0, 0);
    std::string err;
    if (!store_.Open(false, true, err)) Fail("store: " + err);
    fd_ = ::open(store_.DatFileName().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) Fail("cannot open " + store_.DatFileName());
  }
  ~StoreTail() {
    ::close(fd_);
    store_.Close();
  }
  // The newest record's number.
  int64_t Newest() {
    // Without a line handler the store's Follow only reads the pointer.
    store_.Follow();
    return store_.CurrentIndex();
  }
  // The newest record's text.
  std::string NewestText() {
    std::vector<char> record(static_cast<std::size_t>(store_.RecordSize()));
    if (::pread(fd_, record.data(), record.size(),
                quorin::RecordOffset(Newest(), store_.RecordSize())) !=
        static_cast<ssize_t>(record.size()))
      return {};
    return std::string(quorin::RecordText(record.data(), store_.RecordSize()));
  }
  // Every record after from up to the newest, in their order.
  void ReadAfter(int64_t from, const std::function<void(std::string_view)>& take) {
    const int64_t now = Newest();
    const int64_t count = store_.RecordCount();
    const int size = store_.RecordSize();
    std::vector<char> buffer;
    while (from != now) {
      const int64_t first = quorin::NextIndexOf(from, count);
      const int64_t end = std::min({now >= first ? now + 1 : count, first + 65536});
      buffer.resize(static_cast<std::size_t>((end - first) * size));
      if (::pread(fd_, buffer.data(), buffer.size(), quorin::RecordOffset(first, size)) !=
          static_cast<ssize_t>(buffer.size()))
        Fail("cannot read " + store_.DatFileName());
      for (int64_t n = 0; n < end - first; ++n)
        take(quorin::RecordText(buffer.data() + n * size, size));
      from = end - 1;
    }
  }

 private:
  TQuorin store_;
  int fd_ = -1;
};

struct WriterResult {
  double seconds = 0;      // from the drop to the last line stored
  double fromOpen = 0;     // from the port opening the file
  Tally tally;             // the file's lines the store got
  int64_t ownLines = 0;    // the writer's own lines among them
  int64_t stateSaves = 0;  // the port's state files renamed into place meanwhile
};

WriterResult WriterRound(const std::string& dir, const std::string& source) {
  const std::string drop = dir + "drop/";
  const std::string last = LineText('T', kFileLines - 1);
  const int64_t before = ModifiedNs(dir + "QUORIN.XML");
  quorin::bench::Launched writer(WriterOptions(dir));
  // Start-up ends with its save; then a moment to settle.
  if (!writer.Started() || !WaitFor([&] { return ModifiedNs(dir + "QUORIN.XML") != before; }, 120s))
    Fail("the writer did not start: " + ReadAll(dir + "stderr.txt"));
  std::this_thread::sleep_for(1s);
  StoreTail store(dir);
  const int64_t from = store.Newest();
  std::filesystem::copy_file(source, drop + ".lines.tmp",
                             std::filesystem::copy_options::overwrite_existing);
  // The port's opening of the file, seen on the directory, and its state
  // saves, seen on the channel's.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const int dropWatch = watch < 0 ? -1 : ::inotify_add_watch(watch, drop.c_str(), IN_OPEN);
  if (dropWatch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO) < 0)
    Fail("inotify: " + std::string(std::strerror(errno)));
  std::optional<Clock::time_point> opened;
  int64_t saves = 0;
  const auto seeOpen = [&] {
    alignas(inotify_event) char events[4096];
    ssize_t got;
    while ((got = ::read(watch, events, sizeof events)) > 0) {
      for (char* at = events; at < events + got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        const std::string_view name = e->len > 0 ? e->name : "";
        if (e->wd == dropWatch && !opened && name == "lines.txt") opened = Clock::now();
        if (e->wd != dropWatch && name == quorin::PortStateFileName("Drop")) ++saves;
        at += sizeof(inotify_event) + e->len;
      }
    }
  };
  const auto start = Clock::now();
  std::filesystem::rename(drop + ".lines.tmp", drop + "lines.txt");
  if (!WaitFor(
          [&] {
            seeOpen();
            return store.Newest() != from && store.NewestText() == last;
          },
          300s, 1ms))
    Fail("the writer did not store the last line: " + ReadAll(dir + "stderr.txt"));
  const auto end = Clock::now();
  seeOpen();
  ::close(watch);
  WriterResult r;
  r.seconds = Seconds(end - start);
  r.fromOpen = Seconds(end - opened.value_or(start));
  r.stateSaves = saves;
  store.ReadAfter(from, [&](std::string_view line) {
    if (line.size() > 0 && line[0] == 'T' && SeqOf(line) >= 0)
      r.tally.Add(line);
    else
      ++r.ownLines;
  });
  // The port deletes what it read.
  WaitFor([&] { return !std::filesystem::exists(drop + "lines.txt"); }, 30s);
  writer.Stop();
  return r;
}

// Appends kFollowLines lines at full speed in runs; the first run is in
// before it returns, so a follower that opens then finds the writer busy.
class FullSpeedWriter {
 public:
  explicit FullSpeedWriter(const std::string& dir) : store_(OpenStore(dir, false)) {
    Write(0, kWriterRun);
    thread_ = std::thread([this] {
      Write(kWriterRun, kFollowLines);
      done_ = true;
    });
  }
  ~FullSpeedWriter() {
    thread_.join();
    store_->Close();
  }
  bool Done() const { return done_.load(); }
  double Seconds() const { return seconds_; }

 private:
  void Write(int64_t from, int64_t to) {
    const auto start = Clock::now();
    for (int64_t i = from; i < to; ++i) {
      char head[32];
      std::snprintf(head, sizeof head, "F%09lld ", static_cast<long long>(i));
      std::memcpy(text_.data(), head, 11);
      store_->AddLineToRun(text_, 0, 45000.0, 0);
      if ((i + 1) % kWriterRun == 0) store_->FlushRun();
    }
    store_->FlushRun();
    seconds_ += ::Seconds(Clock::now() - start);
  }

  std::unique_ptr<TQuorin> store_;
  std::string text_ = std::string(kLineBytes - 1, 'y');
  std::thread thread_;
  std::atomic<bool> done_{false};
  double seconds_ = 0;
};

struct FollowResult {
  double rate = 0;  // lines per second from the first line taken to the last
  int64_t lost = 0, passedOver = 0, wrong = 0;
};

// Lines taken in order from the first one seen to the writer's last.
struct FollowTally {
  int64_t first = -1, count = 0, next = -1, wrong = 0;
  Clock::time_point start, end;
  void Add(std::string_view line) {
    const int64_t seq = SeqOf(line);
    if (first < 0) {
      first = seq;
      start = Clock::now();
    } else if (seq != next) {
      ++wrong;
    }
    next = seq + 1;
    ++count;
    end = Clock::now();
  }
  FollowResult Result() const {
    FollowResult r;
    r.lost = (kFollowLines - first) - count;
    r.wrong = wrong;
    r.rate = count / Seconds(end - start);
    return r;
  }
};

FollowResult FollowerPortRound(const std::string& dir, const std::string& own) {
  FollowTally tally;
  std::mutex mutex;
  quorin::TSerIQuorin port(quorin::PortContextFor(own));
  port.Path = dir;
  port.OnLines = [&](quorin::TSerI*, int32_t, bool, TLineBatch& batch) {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < batch.Count(); ++i) tally.Add(batch.Line(i));
  };
  {
    FullSpeedWriter writer(dir);
    std::string error;
    port.Open(error);
    if (!port.IsOpen()) Fail("follower: " + error);
    WaitFor([&] { return writer.Done(); }, 300s);
  }
  WaitFor(
      [&] {
        std::lock_guard lock(mutex);
        return tally.next >= kFollowLines;
      },
      10s);
  port.Close();
  std::lock_guard lock(mutex);
  FollowResult r = tally.Result();
  r.passedOver = port.PassedOver();
  return r;
}

FollowResult BareFollowRound(const std::string& dir) {
  FollowTally tally;
  quorin::TQuorinView view;
  view.Setup(1, dir);
  view.OnTrueLine = [&](const quorin::TQuorinView&, int64_t, const std::string& text,
                        quorin::TDateTime, uint8_t, uint8_t) { tally.Add(text); };
  int64_t passed = 0;
  view.OnPassOver = [&](const quorin::TQuorinView&, int64_t, int64_t count) { passed += count; };
  {
    FullSpeedWriter writer(dir);
    std::string error;
    if (!view.Open(error)) Fail("view: " + error);
    while (!writer.Done()) view.Follow();
  }
  view.Follow();
  view.Close();
  FollowResult r = tally.Result();
  r.passedOver = passed;
  return r;
}

// Microseconds per save of a state like the text-file port's, in the
// directory given.
double StateSaveMicros(const std::string& dir) {
  const quorin::TPortState state(dir, "Drop", "TEXTFILE");
  const quorin::TPortStateValues values = {{"File", dir + "drop/lines.txt"},
                                           {"Device", "2049"},
                                           {"Inode", "1234567"},
                                           {"Size", "100000000"},
                                           {"Time", "1718000000123456789"},
                                           {"Offset", "56789012"}};
  constexpr int kSaves = 2000;
  std::string error;
  const auto start = Clock::now();
  for (int i = 0; i < kSaves; ++i)
    if (!state.Save(values, error)) Fail("state save: " + error);
  const double micros = Seconds(Clock::now() - start) * 1e6 / kSaves;
  state.Clear(error);
  return micros;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: bench_localports <scratch directory> "
                 "[text|text-store|text-writer|follower]\n");
    return 2;
  }
  quorin::bench::LaunchOptions version;
  version.Args = {"rsyslogd", "-v"};
  if (!quorin::bench::ExitedWell(quorin::bench::RunToEnd(version))) {
    std::fprintf(stderr, "rsyslogd is missing (Debian package rsyslog)\n");
    return 3;
  }
  gProgram = quorin::bench::BuiltWriter(argv[0]);
  const std::string scratch =
      std::filesystem::absolute(std::string(argv[1]) + "/bench_localports/").string();
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch + "store");
  std::filesystem::create_directories(scratch + "own");
  std::filesystem::create_directories(scratch + "followed");
  OpenStore(scratch + "store/", true)->Close();
  OpenStore(scratch + "followed/", true, kFollowRing)->Close();

  const std::string only = argc > 2 ? argv[2] : "";
  // "text-store" runs the port and the bare append alone, "text-writer" the
  // whole writer, rsyslogd and the bare append, for quick runs.
  const bool text = only != "follower";
  const bool withPort = text && only != "text-writer";
  const bool withRsyslog = text && only != "text-store";
  const bool withWriter = text && only != "text-store";
  const bool follower = only.empty() || only == "follower";
  const std::string channel = scratch + "channel/";
  if (withWriter) PrepareWriterChannel(channel);
  std::vector<std::string> lines;
  if (text) {
    std::string file;
    for (int64_t i = 0; i < kFileLines; ++i) {
      lines.push_back(LineText('T', i));
      file += lines.back();
      file += '\n';
    }
    std::ofstream(scratch + "lines.txt", std::ios::binary) << file;
  }
  std::printf("text file: %lld lines of %d bytes, %.0f MB\n", static_cast<long long>(kFileLines),
              kLineBytes, kFileBytes / 1e6);
  std::vector<double> portRate, oneThreadRate, bareRate, rsysRate, vsRsyslog, vsBare, vsBareOne;
  std::vector<double> writerRate, writerOpenRate, vsBareWriter, vsBareWriterOpen, writerVsRsyslog;
  int64_t missing = 0, portWrong = 0, rsysWrong = 0, writerWrong = 0, ownLines = 0;
  std::vector<double> writerSaves;
  for (int round = 0; round < kRounds && text; ++round) {
    TextResult port, oneThread, bare, rsys;
    WriterResult writer;
    std::vector<std::function<void()>> sides = {
        [&] { bare = BareAppendRound(scratch + "store/", lines); }};
    if (withPort) {
      sides.push_back([&] {
        port = TextFilePortRound(scratch, scratch + "store/", scratch + "lines.txt", false);
      });
      sides.push_back([&] {
        oneThread = TextFilePortRound(scratch, scratch + "store/", scratch + "lines.txt", true);
      });
    }
    if (withWriter) sides.push_back([&] { writer = WriterRound(channel, scratch + "lines.txt"); });
    if (withRsyslog)
      sides.push_back([&] { rsys = RsyslogRound(scratch + "rsyslog/", scratch + "lines.txt"); });
    // Who goes first turns, so no side always meets a warm machine.
    for (std::size_t k = 0; k < sides.size(); ++k)
      sides[(static_cast<std::size_t>(round) + k) % sides.size()]();
    if (bare.tally.count != kFileLines || bare.tally.wrong != 0) ++portWrong;
    bareRate.push_back(kFileLines / bare.seconds);
    std::printf("round %d: bare append %.0f lines/s", round + 1, bareRate.back());
    if (withPort) {
      for (const TextResult* r : {&port, &oneThread})
        if (r->tally.count != kFileLines || r->tally.wrong != 0) ++portWrong;
      portRate.push_back(kFileLines / port.seconds);
      oneThreadRate.push_back(kFileLines / oneThread.seconds);
      vsBare.push_back(bare.seconds / port.seconds);
      vsBareOne.push_back(bare.seconds / oneThread.seconds);
      std::printf(
          "; port %.0f lines/s (%lld lines, %lld out of order); stored on the port's thread "
          "%.0f lines/s (%lld lines, %lld out of order)",
          portRate.back(), static_cast<long long>(port.tally.count),
          static_cast<long long>(port.tally.wrong), oneThreadRate.back(),
          static_cast<long long>(oneThread.tally.count),
          static_cast<long long>(oneThread.tally.wrong));
    }
    if (withWriter) {
      if (writer.tally.count != kFileLines || writer.tally.wrong != 0) ++writerWrong;
      ownLines += writer.ownLines;
      writerRate.push_back(kFileLines / writer.seconds);
      writerOpenRate.push_back(kFileLines / writer.fromOpen);
      vsBareWriter.push_back(bare.seconds / writer.seconds);
      vsBareWriterOpen.push_back(bare.seconds / writer.fromOpen);
      writerSaves.push_back(static_cast<double>(writer.stateSaves));
      std::printf(
          "; whole writer %.0f lines/s from the drop, %.0f from the port's open (%lld lines, %lld "
          "out of order, %lld of its own; %lld state saves)",
          writerRate.back(), writerOpenRate.back(), static_cast<long long>(writer.tally.count),
          static_cast<long long>(writer.tally.wrong), static_cast<long long>(writer.ownLines),
          static_cast<long long>(writer.stateSaves));
    }
    if (withRsyslog) {
      if (rsys.tally.count != kFileLines) ++missing;
      rsysWrong += rsys.tally.wrong;
      rsysRate.push_back(kFileLines / rsys.seconds);
      if (withPort) vsRsyslog.push_back(rsys.seconds / port.seconds);
      if (withWriter) writerVsRsyslog.push_back(rsys.seconds / writer.seconds);
      std::printf("; rsyslogd imfile %.0f lines/s (%lld lines, %lld out of order)", rsysRate.back(),
                  static_cast<long long>(rsys.tally.count),
                  static_cast<long long>(rsys.tally.wrong));
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  if (text)
    std::printf("Text file of %.0f MB, medians of %d interleaved rounds:\n", kFileBytes / 1e6,
                kRounds);
  if (withWriter && withRsyslog)
    std::printf(
        "  HEADLINE, what a user runs: whole writer (built quorin, text-file port into its store) "
        "%.0f lines/s, rsyslogd imfile %.0f lines/s, both from the drop to the last line "
        "written\n"
        "  whole writer / rsyslogd imfile: %.2f (target >= 1.0)\n",
        Median(writerRate), Median(rsysRate), Median(writerVsRsyslog));
  if (withWriter)
    std::printf(
        "  whole writer %.0f lines/s from the port's open of the file\n"
        "  whole writer / store's bare append: %.2f from the drop (target >= 0.7), %.2f from the "
        "port's open\n"
        "  rounds where the writer missed or reordered lines: %lld; its own lines among them: "
        "%lld\n",
        Median(writerOpenRate), Median(vsBareWriter), Median(vsBareWriterOpen),
        static_cast<long long>(writerWrong), static_cast<long long>(ownLines));
  if (withPort)
    std::printf(
        "  the port's own figures, without the writer around it: text-file port with a store "
        "thread %.0f lines/s (stored on the port's thread %.0f lines/s), from its first block\n"
        "  port / store's bare append: %.2f (target >= 0.7)\n"
        "  stored on the port's thread / bare append: %.2f (no target)\n",
        Median(portRate), Median(oneThreadRate), Median(vsBare), Median(vsBareOne));
  if (withPort && withRsyslog)
    std::printf("  port alone / rsyslogd imfile: %.2f (not what a user runs)\n", Median(vsRsyslog));
  if (text)
    std::printf(
        "  store's bare append %.0f lines/s; rounds where it or the port missed or reordered "
        "lines: %lld\n",
        Median(bareRate), static_cast<long long>(portWrong));
  if (withRsyslog)
    std::printf("  rounds where rsyslogd missed lines: %lld; lines it reordered: %lld\n",
                static_cast<long long>(missing), static_cast<long long>(rsysWrong));
  if (withWriter) {
    std::vector<double> saves;
    for (int round = 0; round < kRounds; ++round) saves.push_back(StateSaveMicros(channel));
    const double seconds = kFileLines / Median(writerRate);
    std::printf(
        "  state saves of the port during the file: %.0f, one taking %.0f us (alone, in the "
        "channel directory): %.1f%% of the port thread's time (the intake's thread sets the "
        "writer's pace)\n",
        Median(writerSaves), Median(saves),
        Median(writerSaves) * Median(saves) / 1e6 / seconds * 100);
  }
  std::fflush(stdout);

  const std::string followed = scratch + "followed/";
  std::vector<double> followRate, bareFollowRate, followRatio;
  int64_t lost = 0, passed = 0, bareLost = 0, outOfOrder = 0;
  for (int round = 0; round < kRounds && follower; ++round) {
    FollowResult port, bare;
    // A follower of its own each round: one that ran before would go on
    // after the last record it passed on, which the rounds write again.
    const std::string own = scratch + "own" + std::to_string(round) + "/";
    std::filesystem::create_directories(own);
    if (round % 2 == 0) {
      port = FollowerPortRound(followed, own);
      bare = BareFollowRound(followed);
    } else {
      bare = BareFollowRound(followed);
      port = FollowerPortRound(followed, own);
    }
    lost += port.lost;
    passed += port.passedOver;
    bareLost += bare.lost + bare.passedOver;
    outOfOrder += port.wrong + bare.wrong;
    followRate.push_back(port.rate);
    bareFollowRate.push_back(bare.rate);
    followRatio.push_back(port.rate / bare.rate);
    std::printf(
        "round %d: follower port %.0f lines/s (lost %lld, passed over %lld); bare follow %.0f "
        "lines/s (lost %lld)\n",
        round + 1, port.rate, static_cast<long long>(port.lost),
        static_cast<long long>(port.passedOver), bare.rate,
        static_cast<long long>(bare.lost + bare.passedOver));
    std::fflush(stdout);
  }
  if (follower) {
    std::printf(
        "Follower behind a full-speed writer (%lld lines in runs of %d, a ring of %lld), medians "
        "of "
        "%d interleaved "
        "rounds:\n"
        "  follower port %.0f lines/s, bare follow %.0f lines/s\n"
        "  port / bare follow: %.2f (target >= 0.7)\n"
        "  lost by the port %lld, counted as passed over %lld, lost by the bare follow %lld, out "
        "of order %lld (target: 0)\n",
        static_cast<long long>(kFollowLines), kWriterRun, static_cast<long long>(kFollowRing),
        kRounds, Median(followRate), Median(bareFollowRate), Median(followRatio),
        static_cast<long long>(lost), static_cast<long long>(passed),
        static_cast<long long>(bareLost), static_cast<long long>(outOfOrder));
  }
  std::filesystem::remove_all(scratch);
  return 0;
}
