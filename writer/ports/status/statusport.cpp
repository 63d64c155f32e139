/*
 * Turns the texts of /proc/meminfo, /proc/self/status, /proc/stat and the mount table into status
 * lines, and runs a worker thread that delivers them on the port. The parsers take texts rather
 * than files, so they run on any input; ReadMemoryFigures, TCpuLoad::Refresh() and LocalDrives
 * read the real files and hand them on. TCpuLoad keeps the previous jiffy counts between
 * refreshes, so each load is the difference of two readings. Each DoWork pass refreshes those
 * counts, emits one group of lines for each letter found in Options, then waits Interval seconds
 * on WakeEvent.
 */
#include "writer/ports/status/statusport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "common/convert.h"
#include "common/datetime.h"
#include "common/files.h"
#include "common/utils.h"
#include "writer/ports/socket.h"

namespace quorin {

namespace {

std::string ReadWholeFile(const char* path) {
  std::string text;
  TFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  // A file that cannot be opened gives an empty text; a read error ends the loop and keeps what
  // was read so far.
  if (!fd.Valid()) return text;
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(fd.Get(), buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// The value in kB of "<key>:" in a /proc text; -1 when missing.
int64_t KiloBytes(const std::string& text, const std::string& key) {
  std::size_t at = 0;
  const std::string wanted = key + ":";
  while ((at = text.find(wanted, at)) != std::string::npos) {
    // Only a match at the start of a line counts, so the key inside a longer key's name is passed
    // over and the search goes on after it.
    if (at == 0 || text[at - 1] == '\n') {
      // A value that is not a number reads as 0, and one too large for int64 reads as its maximum,
      // which the clamp then caps.
      std::istringstream in(text.substr(at + wanted.size(), 40));
      int64_t value = -1;
      in >> value;
      // No machine has an exabyte of memory; larger figures are taken as
      // that, so sums and byte counts cannot overflow.
      return std::clamp<int64_t>(value, -1, int64_t{1} << 50);
    }
    at += wanted.size();
  }
  return -1;
}

// The size of the process's address space: its limit when one is set, else
// what the machine gives a user process.
uint64_t AddressSpace() {
  rlimit limit{};
  // RLIM_INFINITY means no limit is set, so the machine's figure is used instead.
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return limit.rlim_cur;
  return sizeof(void*) == 8 ? uint64_t{1} << 47 : uint64_t{3} << 30;
}

// Mount points in /proc/mounts write blanks and the like as \ooo.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash: "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

int Percent(double load) {
  // Rounds to the nearest whole percent: 0.3 gives 30.
  return static_cast<int>(std::lround(load * 100));
}

}  // namespace

bool ParseMemoryFigures(const std::string& meminfo, const std::string& selfStatus,
                        uint64_t addressSpace, TMemoryFigures& f) {
  const int64_t total = KiloBytes(meminfo, "MemTotal");
  if (total <= 0) return false;
  int64_t avail = KiloBytes(meminfo, "MemAvailable");
  // MemFree is used when the text has no MemAvailable.
  if (avail < 0) avail = KiloBytes(meminfo, "MemFree");
  const int64_t swapTotal = std::max<int64_t>(KiloBytes(meminfo, "SwapTotal"), 0);
  const int64_t swapFree = std::max<int64_t>(KiloBytes(meminfo, "SwapFree"), 0);
  const int64_t vmSize = std::max<int64_t>(KiloBytes(selfStatus, "VmSize"), 0);
  // Keeping avail within total holds LoadPercent to 0–100 and AvailPhys at or below TotalPageFile.
  // Example: total 1000 kB and avail 250 kB give 75 %.
  avail = std::clamp<int64_t>(avail, 0, total);
  f.LoadPercent = static_cast<uint32_t>(
      std::lround(100.0 * static_cast<double>(total - avail) / static_cast<double>(total)));
  f.AvailPhys = static_cast<uint64_t>(avail) * 1024;
  f.TotalPageFile = static_cast<uint64_t>(total + swapTotal) * 1024;
  // Example: 250 kB available plus 400 kB of free swap gives 650 kB.
  f.AvailPageFile = static_cast<uint64_t>(avail + swapFree) * 1024;
  f.TotalVirtual = addressSpace;
  const uint64_t used = static_cast<uint64_t>(vmSize) * 1024;
  // A VmSize above the address space gives 0 rather than a wrapped unsigned value.
  f.AvailVirtual = used < addressSpace ? addressSpace - used : 0;
  return true;
}

bool ReadMemoryFigures(TMemoryFigures& figures) {
  return ParseMemoryFigures(ReadWholeFile("/proc/meminfo"), ReadWholeFile("/proc/self/status"),
                            AddressSpace(), figures);
}

std::string MemoryLine(const TMemoryFigures& f) {
  // Each figure starts at its column (counted from 1) or, when the one
  // before reaches up to it, one blank after that, so figures never merge.
  std::string text = std::to_string(f.LoadPercent) + "%";
  const auto at = [&text](int column, uint64_t value) {
    text = PadRightWith(text, ' ', column - 1);
    if (text.back() != ' ') text += ' ';
    text += std::to_string(value);
  };
  // Example: "42%" is padded to 5 characters, so the figure starts at column 6.
  at(6, f.AvailPhys);
  at(20, f.TotalPageFile);
  at(35, f.AvailPageFile);
  at(50, f.TotalVirtual);
  at(65, f.AvailVirtual);
  // The "Mem:" prefix is added afterwards, so the columns count from the first character after it.
  return "Mem:" + text + " %,Avail,TotPage,AvailPage,TotVirt,AvailVirt";
}

std::vector<TCpuTimes> ParseCpuTimes(const std::string& procStat) {
  std::vector<TCpuTimes> cpus;
  TCpuTimes all;
  bool haveAll = false;
  std::istringstream in(procStat);
  std::string line;
  while (std::getline(in, line)) {
    // A prefix test: lines such as "intr" are skipped.
    if (line.rfind("cpu", 0) != 0) continue;
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    uint64_t v[8] = {};
    // Fields that are missing from the line count as 0.
    for (uint64_t& x : v) fields >> x;
    // user nice system idle iowait irq softirq steal
    TCpuTimes t;
    for (uint64_t x : v) t.Total += x;
    // Idle and iowait are not busy. Example: "cpu0 20 0 10 60 10 0 0 0" gives a total of 100 and a
    // busy count of 30.
    t.Busy = t.Total - v[3] - v[4];
    if (name == "cpu") {
      all = t;
      haveAll = true;
    } else {
      cpus.push_back(t);
    }
  }
  // The all-processors line goes last whatever its place in the text, so CpuLines can drop it.
  if (haveAll) cpus.push_back(all);
  return cpus;
}

void TCpuLoad::Refresh(const std::string& procStat) {
  const std::vector<TCpuTimes> now = ParseCpuTimes(procStat);
  // When the count of instances changes (and on the first call), the previous counts restart at
  // zero, so the loads run since boot.
  if (previous_.size() != now.size()) previous_.assign(now.size(), TCpuTimes{});
  loads_.assign(now.size(), 0.0);
  for (std::size_t i = 0; i < now.size(); ++i) {
    // The min turns a counter that went backwards into 0 rather than a huge unsigned difference.
    const uint64_t total = now[i].Total - std::min(now[i].Total, previous_[i].Total);
    const uint64_t busy = now[i].Busy - std::min(now[i].Busy, previous_[i].Busy);
    loads_[i] =
        total > 0 ? std::min(1.0, static_cast<double>(busy) / static_cast<double>(total)) : 0.0;
  }
  previous_ = now;
}

void TCpuLoad::Refresh() {
  Refresh(ReadWholeFile("/proc/stat"));
}

std::vector<std::string> CpuLines(const std::vector<double>& loads) {
  std::vector<std::string> lines;
  if (loads.size() < 2) return lines;
  // i + 1 stops before the last entry, the all-processors total.
  for (std::size_t i = 0; i + 1 < loads.size(); ++i)
    lines.push_back("CPU" + std::to_string(i) + "Load : " + std::to_string(Percent(loads[i])) +
                    "%");
  return lines;
}

std::string CpuBar(const std::vector<double>& loads) {
  const int p = loads.empty() ? 0 : Percent(loads[0]);
  // p is 0–100, so the bar is at most 100 '#' followed by the figure: 0.3 gives thirty '#' and "
  // 30%".
  return std::string(static_cast<std::size_t>(p), '#') + " " + std::to_string(p) + "%";
}

std::vector<std::string> LocalMountPoints(const std::string& mounts) {
  std::vector<std::string> points;
  std::set<dev_t> seen;
  std::istringstream in(mounts);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, point;
    if (!(fields >> source >> point)) continue;
    point = UnescapeMountField(point);
    // Keeps sources that are paths (block devices) and the root whatever its source, dropping
    // proc, tmpfs and the like.
    if (source.empty() || (source[0] != '/' && point != "/")) continue;
    struct stat st {};
    // A mount point that stat cannot reach is skipped, and a device already seen (a bind mount) is
    // listed once, at its first mount point.
    if (::stat(point.c_str(), &st) != 0 || !seen.insert(st.st_dev).second) continue;
    points.push_back(point);
  }
  return points;
}

std::vector<TDriveFree> LocalDrives() {
  std::vector<TDriveFree> drives;
  for (const std::string& point : LocalMountPoints(ReadWholeFile("/proc/self/mounts"))) {
    TDriveFree d{point, 0};
    // A drive whose free space cannot be read is left out.
    if (FreeSpaceOfPath(point, d.FreeBytes)) drives.push_back(d);
  }
  return drives;
}

std::string DiskLine(const std::vector<TDriveFree>& drives) {
  std::string text;
  for (const TDriveFree& d : drives) {
    std::string size;
    ByteSizeText(size, d.FreeBytes);
    text += d.MountPoint + "  " + size + " ";
  }
  // "free" is added only when at least one drive was listed: "/  1.50 KB /data  100 bytes free".
  return text.empty() ? text : text + "free";
}

class TSerIStatus::TWorker : public TBaseThread {
 public:
  explicit TWorker(TSerIStatus& port) : TBaseThread("Status"), port_(port) {}
  ~TWorker() override {
    // The thread is stopped and joined here, before cpu_ and the other members it uses are
    // destroyed.
    TerminateAndWake();
    WaitFor();
  }

 protected:
  void DoWork() override {
    const std::string& o = port_.Options;
    // Refreshed on every pass, even without C or G, so the loads cover only the time since the
    // previous pass.
    cpu_.Refresh();
    if (o.find('M') != std::string::npos) {
      TMemoryFigures figures;
      if (ReadMemoryFigures(figures)) Emit(MemoryLine(figures));
    }
    if (o.find('C') != std::string::npos)
      for (const std::string& line : CpuLines(cpu_.Loads())) Emit(line);
    if (o.find('G') != std::string::npos) Emit(CpuBar(cpu_.Loads()));
    if (o.find('D') != std::string::npos) {
      const std::string line = DiskLine(LocalDrives());
      if (!line.empty()) Emit(line);
    }
    // The interval is added as a fraction of a day: 3600 s adds 3600 / 86400 ≈ 0.0417.
    const int32_t interval = std::max(port_.Interval, 1);
    port_.SetStatus("Waiting until " +
                    DateTimeText(NowDateTime(*port_.Context().Clocks.Wall) + interval / 86400.0));
    WakeEvent.Wait(std::chrono::seconds(interval));
  }

 private:
  void Emit(const std::string& line) {
    const std::string text = line + "\r\n";
    // Each line is delivered with CR LF, and with this port as its source and 0 as its port
    // number.
    port_.DataReceived(&port_, 0, true, text.data(), static_cast<int32_t>(text.size()));
  }

  TSerIStatus& port_;
  TCpuLoad cpu_;
};

TSerIStatus::TSerIStatus(const TPortContext& context) : TSerIThreaded(context) {}

TSerIStatus::~TSerIStatus() {
  // The worker is stopped first, while the port it reads from is still whole.
  StopWorker();
}

std::unique_ptr<TBaseThread> TSerIStatus::MakeWorker() {
  return std::make_unique<TWorker>(*this);
}

namespace {

std::unique_ptr<TSerI> CreateStatus(const TConfigList& config, const TPortContext& context,
                                    std::string& errorText) {
  auto port = std::make_unique<TSerIStatus>(context);
  int32_t interval = 0;
  // Cell 6 holds the interval and cell 7 the options. A bad number leaves its message in
  // errorText, yet the port is still returned with its options read.
  StrToIntMsg(ConfigLine(config, 6), interval, "Cell contains status interval", errorText);
  port->Interval = interval;
  port->Options = ConfigLine(config, 7);
  return port;
}

}  // namespace

TPortType StatusPortType() {
  return {"STATUS", &CreateStatus};
}

}  // namespace quorin
