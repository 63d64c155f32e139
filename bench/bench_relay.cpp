// The relay's delivery time and idle load. A real quormail serves a scratch
// channel and aiosmtpd stores what it receives. Per round: the time from a
// spool file appearing in OUT-MAIL to the message stored, and beside it the
// time of a direct SMTP delivery of the same message (python's smtplib, one
// process per message) measured in the same round. Then quormail's CPU
// share while idle, beside the SMTP server's over the same windows.
// Medians of interleaved rounds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/launcher.h"
#include "common/fileio.h"
#include "relay/spoolfile.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kIdleWindows = 5;
constexpr auto kIdleWindow = std::chrono::seconds(2);

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd) {
  quorin::bench::LaunchOptions options;
  options.Args = args;
  options.StdoutFd = stdoutFd;
  return quorin::bench::Start(options);
}

void Stop(pid_t pid) {
  quorin::bench::Stop(pid);
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "bench_relay: %s\n", why.c_str());
  std::exit(1);
}

// Waits at most 30 s for the file; the seconds it took.
double WaitForFile(const std::string& path, Clock::time_point start) {
  const auto deadline = start + std::chrono::seconds(30);
  while (!fs::exists(path)) {
    if (Clock::now() > deadline) Fail("no message " + path);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> Spool(int port, int round) {
  std::vector<std::string> l(20);
  l[1] = "127.0.0.1";
  l[2] = std::to_string(port);
  l[4] = "Quorin";
  l[5] = "bench@example";
  l[9] = "to@example";
  l[12] = "Bench round " + std::to_string(round);
  l[13] = "Sat, 12 Dec 2026 10:00:00 +0000";
  l[14] = "0";
  l[15] = "0";
  l[18] = "1";
  l[19] = "FIRE ALARM ZONE 3 round " + std::to_string(round);
  return l;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// User plus system CPU seconds of a process.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: bench_relay SCRATCH_DIR");
  const std::string dir = fs::absolute(argv[1]).string() + "/relay/";
  fs::remove_all(dir);
  fs::create_directories(dir + "OUT-MAIL");
  fs::create_directories(dir + "relayed");
  fs::create_directories(dir + "direct");

  int pipeFds[2];
  if (::pipe(pipeFds) != 0) Fail("pipe");
  const pid_t relayedPeer =
      Spawn({"/usr/bin/python3", QUORIN_SMTP_PEER, "aiosmtpd", dir + "relayed"}, pipeFds[1]);
  ::close(pipeFds[1]);
  char buf[64] = {};
  ssize_t n = 0;
  for (size_t got = 0; got < sizeof buf - 1 && (n = ::read(pipeFds[0], buf + got, 1)) == 1;) {
    if (buf[got] == '\n') break;
    ++got;
  }
  ::close(pipeFds[0]);
  const int port = std::atoi(buf + 5);
  if (relayedPeer <= 0 || port <= 0) Fail("aiosmtpd did not start (python3-aiosmtpd?)");

  const std::string runtime = dir + "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const pid_t relay = Spawn({QUORIN_QUORMAIL, dir}, -1);
  if (relay <= 0) Fail("quormail did not start");

  std::vector<double> relayed, direct;
  for (int round = 0; round < kRounds; ++round) {
    std::string errorText;
    bool exists = false;
    const auto start = Clock::now();
    if (!quorin::WriteNewFileAtomic(dir + "OUT-MAIL/Email-" + std::to_string(round) + ".TXT",
                                    quorin::SpoolBytes(Spool(port, round)), exists, errorText))
      Fail(errorText);
    relayed.push_back(WaitForFile(dir + "relayed/msg-" + std::to_string(round) + ".eml", start));

    const std::string script =
        "import smtplib,sys\n"
        "s=smtplib.SMTP('127.0.0.1'," +
        std::to_string(port) +
        ")\n"
        "s.sendmail('bench@example',['to@example'],'Subject: direct\\r\\n\\r\\nFIRE ALARM')\n"
        "s.quit()\n";
    const auto directStart = Clock::now();
    const pid_t client = Spawn({"/usr/bin/python3", "-c", script}, -1);
    ::waitpid(client, nullptr, 0);
    direct.push_back(std::chrono::duration<double>(Clock::now() - directStart).count());
    // The relayed store also counts the direct messages: keep the names in step.
    WaitForFile(dir + "relayed/msg-" + std::to_string(round + 1) + ".eml", directStart);
    fs::rename(dir + "relayed/msg-" + std::to_string(round + 1) + ".eml",
               dir + "direct/msg-" + std::to_string(round) + ".eml");
  }

  std::vector<double> relayCpu, peerCpu;
  for (int w = 0; w < kIdleWindows; ++w) {
    const double r0 = CpuSeconds(relay), p0 = CpuSeconds(relayedPeer);
    std::this_thread::sleep_for(kIdleWindow);
    const double seconds = std::chrono::duration<double>(kIdleWindow).count();
    relayCpu.push_back(100 * (CpuSeconds(relay) - r0) / seconds);
    peerCpu.push_back(100 * (CpuSeconds(relayedPeer) - p0) / seconds);
  }
  Stop(relay);
  Stop(relayedPeer);

  std::printf(
      "spool file to stored message through quormail: median %.3f s over %d rounds "
      "(target <= 2.5 s; one-second scan)\n",
      Median(relayed), kRounds);
  std::printf("direct SMTP delivery of the same message (smtplib): median %.3f s\n",
              Median(direct));
  std::printf(
      "quormail idle CPU: median %.2f %% of one core over %d windows of %lld s "
      "(target <= 1 %%); aiosmtpd idle beside it: %.2f %%\n",
      Median(relayCpu), kIdleWindows,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kIdleWindow).count()),
      Median(peerCpu));
  return 0;
}
