// TCP ingest of the whole writer side by side with rsyslog in the same run:
// 1,000,000 lines of 80 bytes over 4 connections into the built quorin (TCP
// server port, line assembly, intake, default filter groups, store, window
// offscreen) and into rsyslogd's imtcp writing to a file (default settings,
// octet-counted framing off, a private configuration, work directory and
// port; rsyslogd in the foreground, started and stopped here). Lost and
// reordered lines are counted on both sides, with the writer's peak resident
// memory against its idle memory. Then a burst of 100,000 UDP datagrams into
// the writer's UDP port and into rsyslogd's imudp: the share received.
// Medians of 5 interleaved rounds. Usage: bench_netports SCRATCH_DIR
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/launcher.h"
#include "store/quorin.h"
#include "store/store_format.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using quorin::bench::ReadAll;
using quorin::bench::WaitFor;

constexpr int kConnections = 4;
constexpr int kLinesPerConnection = 250000;
constexpr int kLineBytes = 80;  // with its LF
constexpr int kDatagrams = 100000;
constexpr int kRounds = 5;

using quorin::bench::Median;

int FreePort(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

long StatusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

std::string LineText(int conn, int seq) {
  char head[32];
  std::snprintf(head, sizeof head, "C%d %07d ", conn, seq);
  std::string line = head;
  line.resize(kLineBytes - 1, 'x');
  return line;
}

// Sends every connection's lines over its own socket, in blocks.
void SendTcp(int port) {
  std::vector<std::thread> senders;
  for (int c = 0; c < kConnections; ++c) {
    senders.emplace_back([c, port] {
      const int fd = Connect(port);
      if (fd < 0) return;
      std::string block;
      for (int i = 0; i < kLinesPerConnection; ++i) {
        block += LineText(c, i);
        block += '\n';
        if (block.size() >= 64 * 1024 || i + 1 == kLinesPerConnection) {
          std::size_t at = 0;
          while (at < block.size()) {
            const ssize_t n = ::send(fd, block.data() + at, block.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
          }
          block.clear();
        }
      }
      ::close(fd);
    });
  }
  for (auto& t : senders) t.join();
}

void SendUdp(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = Loopback(port);
  for (int i = 0; i < kDatagrams; ++i) {
    const std::string text = LineText(9, i);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
}

// Counts the bench lines as they come: per connection the next expected
// number, lines out of order, and the UDP lines.
struct Tally {
  std::vector<int> next = std::vector<int>(kConnections, 0);
  int64_t tcp = 0, reordered = 0, udp = 0, other = 0;
  void Add(const char* text, std::size_t len) {
    if (len < 10 || text[0] != 'C') {
      ++other;
      return;
    }
    const int c = text[1] - '0';
    const int seq = std::atoi(text + 3);
    if (c == 9) {
      ++udp;
      return;
    }
    if (c < 0 || c >= kConnections) {
      ++other;
      return;
    }
    ++tcp;
    if (seq != next[static_cast<std::size_t>(c)]) ++reordered;
    next[static_cast<std::size_t>(c)] = seq + 1;
  }
};

struct Result {
  double seconds = 0;
  int64_t lost = 0, reordered = 0;
  double udpShare = 0;
  long idleKb = 0, peakKb = 0;
};

constexpr int64_t kTotal = int64_t{kConnections} * kLinesPerConnection;

// Waits until want lines were counted, or until nothing new came for the
// quiet time; the time of the last growth.
Clock::time_point WaitCounted(const std::function<int64_t()>& count, int64_t want,
                              std::chrono::seconds quiet) {
  int64_t last = -1;
  auto lastGrowth = Clock::now();
  for (;;) {
    const int64_t n = count();
    if (n != last) {
      last = n;
      lastGrowth = Clock::now();
    }
    if (n >= want || Clock::now() - lastGrowth > quiet) return lastGrowth;
    std::this_thread::sleep_for(2ms);
  }
}

// Waits until something accepts connections on the port; ends the bench
// with the program's standard error when nothing does.
void WaitListening(int port, const char* what, const std::string& errFile) {
  if (WaitFor(
          [&] {
            const int fd = Connect(port);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
          },
          120s))
    return;
  std::fprintf(stderr, "%s did not listen: %s\n", what, ReadAll(errFile).c_str());
  std::exit(1);
}

// Sends the TCP lines, then the UDP burst, counting what arrives with
// follow(); the TCP time ends with the last line counted.
void Measure(int tcpPort, int udpPort, Tally& tally, const std::function<void()>& follow,
             Result& r) {
  follow();
  tally = Tally{};
  const auto start = Clock::now();
  std::thread sender([&] { SendTcp(tcpPort); });
  const auto end = WaitCounted(
      [&] {
        follow();
        return tally.tcp;
      },
      kTotal, 30s);
  sender.join();
  r.seconds = std::chrono::duration<double>(end - start).count();
  r.lost = kTotal - tally.tcp;
  r.reordered = tally.reordered;
  SendUdp(udpPort);
  WaitCounted(
      [&] {
        follow();
        return tally.udp;
      },
      kDatagrams, 5s);
  r.udpShare = static_cast<double>(tally.udp) / kDatagrams;
}

std::string gProgram;

bool PrepareChannel(const std::string& dir, int tcpPort, int udpPort, std::string& why) {
  const std::string empty = "<V8/><V9/><V10/><V11/><V12/><V13/><V14/><V15/>";
  return quorin::bench::PrepareWriterChannel(
      dir, gProgram,
      "<Serial1><V1>TCPSERVER</V1><V2>Tcp</V2><V3/><V4/><V5/><V6>" + std::to_string(tcpPort) +
          "</V6><V7>127.0.0.1</V7>" + empty +
          "</Serial1><Serial2><V1>UDP</V1><V2>Udp</V2><V3/><V4/><V5/><V6>127.0.0.1</V6><V7>" +
          std::to_string(udpPort) +
          "</V7><V8/><V9/><V10>S</V10><V11/><V12/><V13/><V14/><V15/></Serial2>",
      why);
}

// Follows the writer's store as fast as rsyslogd's file is followed: the
// pointer is read under the store's lock, then every record appended since
// the last call with one read per stretch of the ring, decoded in place
// (the writer puts the pointer after the data). A
// reader that took the lock and a read for every record would fall behind
// the writer, and the time measured would be the reader's.
class StoreFollower {
 public:
  bool Open(const std::string& dir, std::string& err) {
    store_.Setup(1, dir, "", 0, 0);
    if (!store_.Open(false, true, err)) return false;
    fd_ = ::open(store_.DatFileName().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      err = "cannot open " + store_.DatFileName();
      return false;
    }
    store_.Follow();
    last_ = store_.CurrentIndex();
    return true;
  }
  ~StoreFollower() {
    if (fd_ >= 0) ::close(fd_);
    store_.Close();
  }
  void Follow(Tally& tally) {
    // Without a line handler the store's Follow only reads the pointer.
    store_.Follow();
    const int64_t now = store_.CurrentIndex();
    const int64_t count = store_.RecordCount();
    const int size = store_.RecordSize();
    if (now < 0 || now >= count || last_ >= count) {
      last_ = now;
      return;
    }
    while (last_ != now) {
      const int64_t first = quorin::NextIndexOf(last_, count);
      // Up to the newest record or the end of the ring, at most 64 Ki records.
      const int64_t end = std::min({now >= first ? now + 1 : count, first + 65536});
      buffer_.resize(static_cast<std::size_t>((end - first) * size));
      const ssize_t got =
          ::pread(fd_, buffer_.data(), buffer_.size(), quorin::RecordOffset(first, size));
      if (got != static_cast<ssize_t>(buffer_.size())) return;
      for (int64_t n = 0; n < end - first; ++n) {
        const std::string_view text = quorin::RecordText(buffer_.data() + n * size, size);
        tally.Add(text.data(), text.size());
      }
      last_ = end - 1;
    }
  }

 private:
  quorin::TQuorin store_;
  int fd_ = -1;
  int64_t last_ = 0;
  std::vector<char> buffer_;
};

Result WriterRound(const std::string& dir, int tcpPort, int udpPort) {
  Result r;
  quorin::bench::Launched writer(quorin::bench::WriterOptions(dir));
  WaitListening(tcpPort, "the writer", dir + "stderr.txt");
  std::this_thread::sleep_for(1s);
  r.idleKb = StatusKb(writer.Pid(), "VmRSS:");
  StoreFollower store;
  std::string err;
  if (!store.Open(dir, err)) {
    std::fprintf(stderr, "store: %s\n", err.c_str());
    std::exit(1);
  }
  Tally tally;
  Measure(
      tcpPort, udpPort, tally, [&] { store.Follow(tally); }, r);
  r.peakKb = StatusKb(writer.Pid(), "VmHWM:");
  writer.Stop();
  return r;
}

Result RsyslogRound(const std::string& dir, int tcpPort, int udpPort) {
  Result r;
  quorin::bench::LaunchOptions options = quorin::bench::RsyslogPeer(
      dir,
      "module(load=\"imtcp\")\nmodule(load=\"imudp\")\n"
      "input(type=\"imtcp\" port=\"" +
          std::to_string(tcpPort) +
          "\" ruleset=\"bench\" supportOctetCountedFraming=\"off\")\n"
          "input(type=\"imudp\" port=\"" +
          std::to_string(udpPort) + "\" address=\"127.0.0.1\" ruleset=\"bench\")\n");
  quorin::bench::Launched rsyslog(options);
  WaitListening(tcpPort, "rsyslogd", dir + "stderr.txt");
  // The output file is read as it grows.
  Tally tally;
  quorin::bench::GrowingFileLines output(quorin::bench::RsyslogOutput(dir));
  const auto follow = [&] {
    output.Poll([&](std::string_view line) { tally.Add(line.data(), line.size()); });
  };
  Measure(tcpPort, udpPort, tally, follow, r);
  r.peakKb = StatusKb(rsyslog.Pid(), "VmHWM:");
  rsyslog.Stop();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_netports <scratch directory>\n");
    return 2;
  }
  gProgram = quorin::bench::BuiltWriter(argv[0]);
  if (::system("command -v rsyslogd >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "rsyslogd is missing (Debian package rsyslog)\n");
    return 3;
  }
  const std::string scratch =
      std::filesystem::absolute(std::string(argv[1]) + "/bench_netports/").string();
  std::filesystem::remove_all(scratch);
  const std::string channel = scratch + "channel/";
  std::filesystem::create_directories(channel);
  const int writerTcp = FreePort(SOCK_STREAM), writerUdp = FreePort(SOCK_DGRAM);
  std::string why;
  if (!PrepareChannel(channel, writerTcp, writerUdp, why)) {
    std::fprintf(stderr, "channel: %s\n", why.c_str());
    return 1;
  }

  std::vector<double> ourRate, theirRate, ratio, ourUdp, theirUdp, idle, peak, growth;
  int64_t ourLost = 0, ourReordered = 0, theirLost = 0, theirReordered = 0;
  for (int round = 0; round < kRounds; ++round) {
    Result ours, theirs;
    const auto writerRound = [&] { ours = WriterRound(channel, writerTcp, writerUdp); };
    const auto rsyslogRound = [&] {
      theirs = RsyslogRound(scratch + "rsyslog/", FreePort(SOCK_STREAM), FreePort(SOCK_DGRAM));
    };
    // Who goes first alternates, so neither always meets a warm machine.
    if (round % 2 == 0) {
      writerRound();
      rsyslogRound();
    } else {
      rsyslogRound();
      writerRound();
    }
    ourRate.push_back(kTotal / ours.seconds);
    theirRate.push_back(kTotal / theirs.seconds);
    ratio.push_back(theirs.seconds / ours.seconds);
    ourUdp.push_back(ours.udpShare);
    theirUdp.push_back(theirs.udpShare);
    idle.push_back(ours.idleKb / 1024.0);
    peak.push_back(ours.peakKb / 1024.0);
    growth.push_back((ours.peakKb - ours.idleKb) / 1024.0);
    ourLost += ours.lost;
    ourReordered += ours.reordered;
    theirLost += theirs.lost;
    theirReordered += theirs.reordered;
    std::printf(
        "round %d: quorin %.0f lines/s (lost %lld, reordered %lld, idle %.1f MiB, peak %.1f MiB, "
        "UDP %.1f%%); rsyslogd %.0f lines/s (lost %lld, reordered %lld, UDP %.1f%%)\n",
        round + 1, kTotal / ours.seconds, static_cast<long long>(ours.lost),
        static_cast<long long>(ours.reordered), ours.idleKb / 1024.0, ours.peakKb / 1024.0,
        100 * ours.udpShare, kTotal / theirs.seconds, static_cast<long long>(theirs.lost),
        static_cast<long long>(theirs.reordered), 100 * theirs.udpShare);
    std::fflush(stdout);
  }
  int udpRoundsKept = 0;
  for (int r = 0; r < kRounds; ++r)
    if (ourUdp[static_cast<std::size_t>(r)] >= theirUdp[static_cast<std::size_t>(r)])
      ++udpRoundsKept;
  std::printf(
      "TCP ingest, %d lines of %d bytes over %d connections, medians of %d interleaved rounds:\n"
      "  quorin   %.0f lines/s, lost %lld, reordered %lld (all rounds)\n"
      "  rsyslogd %.0f lines/s, lost %lld, reordered %lld (all rounds)\n"
      "  quorin / rsyslogd: %.2f (target >= 1.0)\n"
      "  quorin memory: idle %.1f MiB, peak %.1f MiB, growth %.1f MiB (target <= 64 MiB)\n"
      "UDP burst of %d datagrams, received share: quorin %.1f%%, rsyslogd %.1f%% "
      "(target: quorin >= rsyslogd); quorin kept at least as many in %d of %d rounds\n",
      static_cast<int>(kTotal), kLineBytes, kConnections, kRounds, Median(ourRate),
      static_cast<long long>(ourLost), static_cast<long long>(ourReordered), Median(theirRate),
      static_cast<long long>(theirLost), static_cast<long long>(theirReordered), Median(ratio),
      Median(idle), Median(peak), Median(growth), kDatagrams, 100 * Median(ourUdp),
      100 * Median(theirUdp), udpRoundsKept, kRounds);
  std::filesystem::remove_all(scratch);
  return 0;
}
