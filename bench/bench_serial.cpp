// A serial port fed flat out through a socat pseudo-terminal pair: MB/s of
// lines delivered by the real serial port type through the port manager and
// the pump, against socat moving the same bytes through a second pair to a
// plain reader, in the same run. Medians of 5 interleaved rounds.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/launcher.h"
#include "common/xmldoc.h"
#include "writer/ports/dataiothread.h"
#include "writer/ports/serial/sericomport.h"
#include "writer/ports/serimanager.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kLines = 65600;  // 61 bytes each: 4 MB

// Opens a pseudo-terminal end without making it the controlling terminal and in non-blocking mode,
// so reads and writes return at once instead of waiting. It then switches the end to raw mode, so
// line endings and echo pass through unchanged. If the open fails, the -1 is returned as it is.
int OpenRaw(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// The condition is tested before the deadline on every pass, so it runs at least once. The loop
// sleeps 200 µs between tries and returns false only when the limit has passed with the condition
// still false.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto end = Steady::now() + limit;
  while (!condition()) {
    if (Steady::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Writes all of text to fd, waiting for room; gives up after a minute.
void WriteAll(int fd, const std::string& text) {
  // The fd is non-blocking, so a full terminal makes write return -1 and the next poll retries
  // from done. Each write takes at most 64 KiB. After the minute the rest is dropped silently and
  // the caller is not told.
  std::size_t done = 0;
  WaitFor(
      [&] {
        const ssize_t n =
            ::write(fd, text.data() + done, std::min<std::size_t>(text.size() - done, 65536));
        if (n > 0) done += static_cast<std::size_t>(n);
        return done == text.size();
      },
      std::chrono::seconds(60));
}

using quorin::bench::Median;

// socat linking two pseudo-terminals under dir; false when it did not come up.
bool StartPair(const std::string& dir, const std::string& a, const std::string& b,
               std::vector<pid_t>& pids) {
  // The link= option makes socat create symlinks named a and b under dir. Because stat follows
  // those links, the wait ends only once both symlinks exist and point at live pseudo-terminals.
  const std::string left = "pty,raw,echo=0,link=" + dir + a;
  const std::string right = "pty,raw,echo=0,link=" + dir + b;
  quorin::bench::LaunchOptions socat;
  socat.Args = {"socat", left, right};
  const pid_t pid = quorin::bench::Start(socat);
  if (pid <= 0) return false;
  pids.push_back(pid);
  struct stat st {};
  return WaitFor(
      [&] { return ::stat((dir + a).c_str(), &st) == 0 && ::stat((dir + b).c_str(), &st) == 0; },
      std::chrono::seconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorin;
  // The symlink dev/COM7 is unlinked first so that a run left over from before does not make
  // symlink fail. It points at end b, whose partner a is written during the port rounds.
  const std::string dir = std::string(argc > 1 ? argv[1] : "/tmp") + "/serial/";
  ::mkdir(dir.c_str(), 0755);
  ::mkdir((dir + "dev").c_str(), 0755);
  ::unlink((dir + "dev/COM7").c_str());
  ::symlink((dir + "b").c_str(), (dir + "dev/COM7").c_str());
  // Every end stays open for the whole run: socat ends a pair when an end
  // is closed, and so does the port when it closes.
  std::vector<pid_t> socats;
  // Pair a–b carries bytes to the port; pair c–d carries the socat-only reference.
  if (!StartPair(dir, "a", "b", socats) || !StartPair(dir, "c", "d", socats)) {
    std::printf("socat could not link pseudo-terminals\n");
    return 1;
  }

  // Each line is 8 digits plus 53 bytes of text with CR LF, 61 bytes in all, so 65,600 lines make
  // 4,001,600 bytes. The text is built once and reused in every round.
  std::string text;
  char line[80];
  for (int i = 0; i < kLines; ++i) {
    std::snprintf(line, sizeof line, "%08d flat out through the pseudo-terminal, in its order\r\n",
                  i);
    text += line;
  }

  // The manager gets one serial port from the XML. The handler counts every line it delivers, and
  // the pump is then left to open the port.
  static const std::vector<TPortType> types = PortTypesWith({SerialPortType()});
  TPortContext context;
  context.DataDir = dir;
  context.Types = &types;
  TSerIManager manager(context);
  pugi::xml_document doc;
  std::string err;
  xml::LoadFromString(doc,
                      "<Serial><Format>2</Format><Serial1><V1>SERIAL</V1><V2>Pty</V2><V3/><V4/>"
                      "<V5>13,10</V5><V6>7</V6><V7>9600</V7><V8>None</V8><V9>8</V9><V10>1</V10>"
                      "<V11>Disabled</V11><V12>Disabled</V12><V13>Enabled</V13>"
                      "<V14>Disabled</V14><V15>Enabled</V15></Serial1></Serial>",
                      err);
  manager.LoadFromXml(xml::Child(doc, "Serial"), err);
  manager.Renumber();
  std::atomic<int> received{0};
  manager.SetLineHandler(
      [&](TSerI*, int32_t, bool, const std::string&, int32_t) { received.fetch_add(1); });
  auto pump = TDataIOThread::Start(manager);
  if (!WaitFor([&] { return manager.OpenCount() == 1; }, std::chrono::seconds(10))) {
    std::printf("the serial port did not open: %s\n", err.c_str());
    return 1;
  }
  const int a = OpenRaw(dir + "a");
  const int c = OpenRaw(dir + "c");
  const int d = OpenRaw(dir + "d");

  std::vector<double> ours, peer;
  // Each round measures the socat-only path first and then the port path, so any slowdown over the
  // run affects both.
  for (int round = 0; round < 5; ++round) {
    {
      std::size_t got = 0;
      const auto started = Steady::now();
      std::thread writer([&] { WriteAll(c, text); });
      WaitFor(
          [&] {
            char buf[65536];
            const ssize_t n = ::read(d, buf, sizeof buf);
            if (n > 0) got += static_cast<std::size_t>(n);
            return got >= text.size();
          },
          std::chrono::seconds(60));
      // Example: 4,001,600 bytes read in 2 s gives about 2.0 MB/s.
      const double s = std::chrono::duration<double>(Steady::now() - started).count();
      writer.join();
      std::fprintf(stderr, "round %d socat alone: %zu bytes in %.2f s\n", round, got, s);
      peer.push_back(static_cast<double>(got) / 1e6 / s);
    }
    {
      // The counter is reset so only lines of this round count.
      received = 0;
      const auto started = Steady::now();
      std::thread writer([&] { WriteAll(a, text); });
      WaitFor([&] { return received.load() >= kLines; }, std::chrono::seconds(60));
      const double s = std::chrono::duration<double>(Steady::now() - started).count();
      writer.join();
      std::fprintf(stderr, "round %d port: %d lines in %.2f s\n", round, received.load(), s);
      // The rate is scaled by the share of lines received. A timeout at 60 s with 32,800 of 65,600
      // lines counts half the bytes, about 0.033 MB/s.
      ours.push_back(static_cast<double>(text.size()) / 1e6 / s * received.load() / kLines);
    }
  }
  // The pump is stopped before the socat processes end.
  pump->Stop();
  std::printf("serial port fed flat out (4 MB of lines, medians of 5 interleaved rounds):\n");
  std::printf("  quorin serial port, manager and pump: %8.2f MB/s (target >= 1.0)\n", Median(ours));
  std::printf("  socat alone through a second pair:    %8.2f MB/s\n", Median(peer));
  for (const pid_t pid : socats) quorin::bench::Stop(pid);
  return 0;
}
