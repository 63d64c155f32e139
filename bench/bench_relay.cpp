// The relay's pace on a burst, and its idle load. A real quormail serves a
// scratch channel; aiosmtpd stores what it receives. Per round: 1,000 due
// spool files appear in OUT-MAIL at once, and the time until aiosmtpd has
// stored the 1,000th message; beside it, python's smtplib sends the same
// 1,000 messages (the header and body lines the relay sends), one
// connection each, to a second aiosmtpd. The sides alternate which goes
// first. Each round checks that both peers stored 1,000 messages and that
// the relay's arrived in the order they were spooled. Then quormail's CPU
// share while idle, beside the SMTP server's over the same windows.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/launcher.h"
#include "common/fileio.h"
#include "relay/spoolfile.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
constexpr int kMessages = 1000;
constexpr int kIdleWindows = 5;
constexpr auto kIdleWindow = std::chrono::seconds(2);
constexpr auto kSideDeadline = std::chrono::seconds(300);

using quorin::bench::Launched;
using quorin::bench::LaunchOptions;

// Ends the benchmark through main, so the programs it started are stopped.
[[noreturn]] void Fail(const std::string& why) {
  throw std::runtime_error(why);
}

// Starts the program; the first line it writes to its output goes to line.
std::unique_ptr<Launched> StartReadingFirstLine(const std::vector<std::string>& args,
                                                std::string& line) {
  int fds[2];
  if (::pipe(fds) != 0) Fail("pipe");
  LaunchOptions options;
  options.Args = args;
  options.StdoutFd = fds[1];
  auto launched = std::make_unique<Launched>(options);
  ::close(fds[1]);
  line.clear();
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(fds[0]);
  if (!launched->Started()) Fail("cannot start " + args[0]);
  return launched;
}

// An aiosmtpd that stores into dir, and its port.
std::unique_ptr<Launched> StartPeer(const std::string& dir, int& port) {
  std::string line;
  auto peer = StartReadingFirstLine({"/usr/bin/python3", QUORIN_SMTP_PEER, "aiosmtpd", dir}, line);
  if (line.rfind("PORT ", 0) != 0) Fail("aiosmtpd did not start (python3-aiosmtpd?)");
  port = std::atoi(line.c_str() + 5);
  return peer;
}

// The spool file of message i of a round, as the writer writes it.
std::vector<std::string> Spool(int port, int round, int i) {
  std::vector<std::string> l(20);
  l[1] = "127.0.0.1";
  l[2] = std::to_string(port);
  l[4] = "Quorin";
  l[5] = "bench@example";
  l[6] = "bench@example";
  l[9] = "to@example";
  l[12] = "Bench " + std::to_string(round) + "-" + std::to_string(i);
  l[13] = "Sat, 12 Dec 2026 10:00:00 +0000";
  l[14] = "0";
  l[15] = "0";
  l[18] = "1";
  l[19] = "FIRE ALARM ZONE " + std::to_string(i % 40) + " DETECTOR " + std::to_string(i);
  return l;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

using quorin::bench::Median;

// Waits until the peer has stored message number last (counted over its life).
void WaitStored(const std::string& dir, long last, const char* side) {
  const std::string path = dir + "msg-" + std::to_string(last) + ".eml";
  const auto deadline = Clock::now() + kSideDeadline;
  while (!fs::exists(path)) {
    if (Clock::now() > deadline) Fail(std::string(side) + ": no message " + path);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The subjects the peer stored, in the order it stored them, from number first on,
// and the longest pause between two of them; the files are removed.
std::vector<std::string> TakeStored(const std::string& dir, long first, double& longestPause) {
  std::vector<std::string> subjects;
  longestPause = 0;
  std::optional<fs::file_time_type> previous;
  long count = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("msg-", 0) == 0) ++count;
  for (long n = first; n < first + count; ++n) {
    const std::string path = dir + "msg-" + std::to_string(n) + ".eml";
    const auto stored = fs::last_write_time(path);
    if (previous)
      longestPause =
          std::max(longestPause, std::chrono::duration<double>(stored - *previous).count());
    previous = stored;
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t p = text.find("Subject: ");
    subjects.push_back(p == std::string::npos ? ""
                                              : text.substr(p + 9, text.find('\r', p) - p - 9));
    fs::remove(path);
  }
  return subjects;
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

const char* kSmtplibScript = R"PY(
import smtplib, sys, time
port = int(sys.argv[1])
messages = open(sys.argv[2], "rb").read().split(b"\0")
start = time.monotonic()
for m in messages:
    s = smtplib.SMTP("127.0.0.1", port)
    s.sendmail("bench@example", ["to@example"], m)
    s.quit()
print(time.monotonic() - start, flush=True)
)PY";

int Run(int argc, char** argv) {
  if (argc < 2) Fail("usage: bench_relay SCRATCH_DIR");
  const std::string dir = fs::absolute(argv[1]).string() + "/relay/";
  fs::remove_all(dir);
  for (const char* sub : {"OUT-MAIL", "stage", "relayed", "direct", "run"})
    fs::create_directories(dir + sub);
  fs::permissions(dir + "run", fs::perms::owner_all);

  int relayedPort = 0, directPort = 0;
  const auto relayedPeer = StartPeer(dir + "relayed/", relayedPort);
  const auto directPeer = StartPeer(dir + "direct/", directPort);

  LaunchOptions relayOptions;
  relayOptions.Args = {QUORIN_QUORMAIL, dir};
  relayOptions.Env = {"XDG_RUNTIME_DIR=" + dir + "run", "QT_QPA_PLATFORM=offscreen"};
  relayOptions.StderrFile = dir + "quormail.err";
  Launched relay(relayOptions);
  if (!relay.Started()) Fail("quormail did not start");

  std::vector<double> relayed, firstStored, direct, ratios;
  for (int round = 0; round < kRounds; ++round) {
    // The round's spool files, written in order beside OUT-MAIL, and the
    // same messages for smtplib.
    const std::string stage = dir + "stage/OUT-MAIL";
    fs::create_directories(stage);
    std::string messages;
    std::vector<std::string> wanted;
    for (int i = 0; i < kMessages; ++i) {
      const auto lines = Spool(relayedPort, round, i);
      std::string errorText;
      bool exists = false;
      // The writer's names: two random parts, then its sequence number.
      const std::string name = "Email-" + std::to_string(std::rand() % 9999999) + "-" +
                               std::to_string(std::rand() % 9999999) + "-" +
                               std::to_string(round * kMessages + i + 1) + ".TXT";
      if (!quorin::WriteNewFileAtomic(stage + "/" + name, quorin::SpoolBytes(lines), exists,
                                      errorText))
        Fail(errorText);
      quorin::TSpoolMessage m;
      if (quorin::ParseSpoolMessage(lines, 46000.0, m, errorText) != quorin::TSpoolDue::Due)
        Fail("spool file not due");
      if (i > 0) messages.push_back('\0');
      for (const std::string& l : m.MessageLines) messages += l + "\r\n";
      wanted.push_back(lines[12]);
    }
    const std::string messageFile = dir + "stage/messages";
    std::ofstream(messageFile, std::ios::binary) << messages;

    auto runRelayed = [&] {
      // The whole burst appears at once: the staged directory replaces the empty OUT-MAIL.
      const auto start = Clock::now();
      if (::rename(stage.c_str(), (dir + "OUT-MAIL").c_str()) != 0) Fail("rename OUT-MAIL");
      WaitStored(dir + "relayed/", static_cast<long>(round) * kMessages, "quormail");
      firstStored.push_back(Seconds(Clock::now() - start));
      WaitStored(dir + "relayed/", static_cast<long>(round + 1) * kMessages - 1, "quormail");
      relayed.push_back(Seconds(Clock::now() - start));
    };
    auto runDirect = [&] {
      std::string line;
      auto client = StartReadingFirstLine(
          {"/usr/bin/python3", "-c", kSmtplibScript, std::to_string(directPort), messageFile},
          line);
      if (!quorin::bench::ExitedWell(client->Wait()) || line.empty()) Fail("smtplib failed");
      direct.push_back(std::atof(line.c_str()));
    };
    if (round % 2 == 0) {
      runRelayed();
      runDirect();
    } else {
      runDirect();
      runRelayed();
    }
    ratios.push_back(direct.back() / relayed.back());

    const long first = static_cast<long>(round) * kMessages;
    double relayedPause = 0, directPause = 0;
    const auto relayedSubjects = TakeStored(dir + "relayed/", first, relayedPause);
    const auto directSubjects = TakeStored(dir + "direct/", first, directPause);
    if (relayedSubjects.size() != kMessages || directSubjects.size() != kMessages)
      Fail("round " + std::to_string(round) + ": stored " + std::to_string(relayedSubjects.size()) +
           " relayed and " + std::to_string(directSubjects.size()) + " direct messages");
    if (relayedSubjects != wanted) Fail("the relayed messages arrived out of spool order");
    if (directSubjects != wanted) Fail("smtplib's messages differ");
    if (!fs::is_empty(dir + "OUT-MAIL")) Fail("spool files left in OUT-MAIL");
    std::printf(
        "round %d: quormail %.3f s, smtplib %.3f s, ratio %.3f; longest pause between two "
        "messages %.3f s and %.3f s\n",
        round, relayed.back(), direct.back(), ratios.back(), relayedPause, directPause);
  }

  std::vector<double> relayCpu, peerCpu;
  for (int w = 0; w < kIdleWindows; ++w) {
    const double r0 = CpuSeconds(relay.Pid()), p0 = CpuSeconds(relayedPeer->Pid());
    std::this_thread::sleep_for(kIdleWindow);
    relayCpu.push_back(100 * (CpuSeconds(relay.Pid()) - r0) / Seconds(kIdleWindow));
    peerCpu.push_back(100 * (CpuSeconds(relayedPeer->Pid()) - p0) / Seconds(kIdleWindow));
  }
  relay.Stop();

  std::printf(
      "%d due spool files through quormail, to the last message stored: median %.3f s, "
      "of which %.3f s to the first (it waits for the one-second scan)\n",
      kMessages, Median(relayed), Median(firstStored));
  std::printf("the same %d messages by smtplib, one connection each: median %.3f s\n", kMessages,
              Median(direct));
  std::printf(
      "smtplib's time / quormail's time: median %.3f over %d interleaved rounds (target >= 0.5); "
      "every round %d messages stored on each side, the relayed ones in spool order\n",
      Median(ratios), kRounds, kMessages);
  std::printf(
      "quormail idle CPU: median %.2f %% of one core over %d windows of %.0f s "
      "(target <= 1 %%); aiosmtpd idle beside it: %.2f %%\n",
      Median(relayCpu), kIdleWindows, Seconds(kIdleWindow), Median(peerCpu));
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_relay: %s\n", e.what());
    return 1;
  }
}
