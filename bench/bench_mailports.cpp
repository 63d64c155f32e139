// The mailbox and FTP ports against the tools people use for the same job,
// on the same server and data in the same run, in interleaved rounds
// (medians):
// - 10,000 messages fetched and deleted from a private dovecot: the mailbox
//   port (its lines counted) against getmail6 delivering them into a
//   maildir. Both must leave the mailbox empty; the port must deliver three
//   lines per message and getmail 10,000 files. In each round both run on
//   the same one CPU (getmail works one message at a time, waiting for the
//   delivery child it forks for each).
// - 1,000 messages in the whole writer ("mail-writer"): the built quorin on a
//   channel whose only port is a mailbox port on a private dovecot, each
//   message's lines stored and answered for by the writer's intake before
//   the message is deleted, against getmail6 and against the same port
//   alone whose lines count as stored at once, on the same messages in the
//   same rounds (the order of the three turning round by round). The writer
//   is timed from its port's session opening the mailbox (dovecot reading
//   the maildir; the writer's own start-up is not counted) until its store
//   holds the three lines of every message once and the mailbox is empty;
//   the port alone from its opening to the same, getmail6 from its start to
//   its end. The writer runs unpinned; the port's worker and getmail6 each
//   on one CPU, as above.
// - A 100 MB file of lines downloaded from pyftpdlib: the FTP port with every
//   line appended to a store against curl -o writing the file. The port
//   must store every line, curl every byte.
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/launcher.h"
#include "common/testsupport/child_process.h"
#include "common/testsupport/mail_peers.h"
#include "common/testsupport/test_support.h"
#include "store/quorin.h"
#include "writer/ports/ftp/ftpport.h"
#include "writer/ports/mail/mailport.h"

using namespace quorin;
using quorin::testing::ChildOptions;
using quorin::testing::ChildProcess;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kMessages = 10000;
constexpr int kWriterMessages = 1000;
constexpr int64_t kFtpBytes = int64_t{100} << 20;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

using quorin::bench::Median;

// Ends the bench; the servers it started are stopped on the way out.
[[noreturn]] void Fail(const std::string& why) {
  throw std::runtime_error(why);
}

std::string Message(int i) {
  return "From: Alarm Panel <panel@plant>\r\nTo: ops@plant\r\nSubject: Alarm " + std::to_string(i) +
         "\r\nDate: Sat, 12 Dec 2026 10:00:00 +0100\r\nMessage-ID: <" + std::to_string(i) +
         "@plant>\r\n\r\nZone " + std::to_string(i % 977) + " sensor " + std::to_string(i) +
         " state changed\r\nSecond line of the report\r\n";
}

// A dovecot in dir holding the messages, started.
std::unique_ptr<quorin::testing::DovecotPeer> FilledDovecot(const std::string& dir,
                                                            int messages = kMessages) {
  fs::create_directories(dir);
  auto peer = std::make_unique<quorin::testing::DovecotPeer>(dir);
  for (int i = 0; i < messages; ++i) peer->AddMessage(Message(i));
  if (!peer->Start())
    Fail("dovecot did not start: " + quorin::testing::ReadFile(dir + "dovecot.stderr"));
  return peer;
}

std::size_t FilesIn(const std::string& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

// The CPU each side of a mail round runs on: getmail6 (pinned with taskset,
// its delivery children with it) and the port's worker thread. One CPU each
// also keeps getmail's parent running between its fork and its SIGCHLD
// handler, where a loaded machine otherwise makes it lose the child.
int RoundCpu(int round) {
  return round % static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

// Pins the calling thread (and the threads it starts) to cpu, or frees it
// (cpu < 0).
void PinThread(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpu < 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
  } else {
    CPU_SET(cpu, &set);
  }
  ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
}

double MailPortRound(const std::string& scratch, int cpu, int messages = kMessages,
                     std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const std::string dir = scratch + "mail-port/";
  fs::remove_all(dir);
  auto dovecot = FilledDovecot(dir + "dovecot/", messages);
  TSerIMailClient port(PortContextFor(dir));
  std::atomic<std::size_t> lines{0};
  port.OnLines = [&](TSerI*, int32_t, bool, TLineBatch& batch) { lines += batch.Count(); };
  port.MailServer = "127.0.0.1";
  port.Pop3Port = dovecot->Port();
  port.User = dovecot->User();
  port.Password = dovecot->Password();
  port.Options = "SB";
  port.Interval = 3600;
  const auto start = Clock::now();
  std::string error;
  PinThread(cpu);
  port.Open(error);
  PinThread(-1);
  // Done when every line is in and the server has let the messages go (it
  // expunges them at the end of the session, as it does for getmail).
  const bool done = quorin::testing::WaitUntil(
      [&] {
        return lines.load() == 3u * messages && port.Status() == "Disconnected" &&
               dovecot->MessageCount() == 0;
      },
      std::chrono::minutes(20), step);
  const double s = Seconds(start);
  port.Close();
  if (!done) Fail("the mail port did not finish: " + port.Status());
  if (dovecot->MessageCount() != 0) Fail("the mail port left messages on the server");
  return s;
}

// getmail6 installs its SIGCHLD handler only after forking the delivery
// child of a message, so on a loaded machine a child that ends at once is
// now and then never noticed and getmail gives up after its time-out. Such
// a round is discarded (and counted) and run again.
int discardedGetmailRounds = 0;

// Seconds, or a negative value when getmail lost its child.
double GetmailAttempt(const std::string& scratch, int cpu, int messages) {
  const std::string dir = scratch + "getmail/";
  fs::remove_all(dir);
  auto dovecot = FilledDovecot(dir + "dovecot/", messages);
  // getmail delivers nothing as root: then as dovecot's mail user, who owns the maildir.
  std::string asUser;
  const passwd* mailUser = ::getuid() == 0 ? ::getpwnam("dovecot") : nullptr;
  if (mailUser) asUser = "user = dovecot\n";
  for (const char* sub : {"maildir", "maildir/new", "maildir/cur", "maildir/tmp", "state"}) {
    fs::create_directories(dir + sub);
    if (mailUser && std::string(sub) != "state" &&
        ::chown((dir + sub).c_str(), mailUser->pw_uid, mailUser->pw_gid) != 0)
      Fail("cannot hand the maildir to dovecot's user");
  }
  ::chmod(dir.c_str(), 0755);
  quorin::testing::WriteFile(
      dir + "getmailrc",
      "[retriever]\ntype = SimplePOP3Retriever\nserver = 127.0.0.1\n"
      "port = " +
          std::to_string(dovecot->Port()) + "\nusername = " + dovecot->User() +
          "\npassword = " + dovecot->Password() + "\n[destination]\ntype = Maildir\npath = " + dir +
          "maildir/\n" + asUser +
          "[options]\nverbose = 0\ndelete = true\n"
          "read_all = true\nmessage_log_syslog = false\n");
  ChildOptions o;
  o.Program = "/usr/bin/taskset";
  o.Args = {"-c",           std::to_string(cpu), "/usr/bin/getmail", "--rcfile", dir + "getmailrc",
            "--getmaildir", dir + "state"};
  o.StderrFile = dir + "getmail.stderr";
  const auto start = Clock::now();
  ChildProcess getmail(o);
  const auto code = getmail.WaitExit(std::chrono::minutes(20));
  const double s = Seconds(start);
  const std::string errors = quorin::testing::ReadFile(dir + "getmail.stderr");
  if (errors.find("timed out") != std::string::npos) return -1;
  if (!code || *code != 0) Fail("getmail failed: " + errors);
  if (FilesIn(dir + "maildir/new") != static_cast<std::size_t>(messages))
    Fail("getmail did not deliver every message");
  if (dovecot->MessageCount() != 0) Fail("getmail left messages on the server");
  return s;
}

double GetmailRound(const std::string& scratch, int cpu, int messages = kMessages) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const double s = GetmailAttempt(scratch, cpu, messages);
    if (s >= 0) return s;
    ++discardedGetmailRounds;
  }
  Fail("getmail lost its delivery child five times in a row");
}

std::size_t WriteBigFile(const std::string& path) {
  std::string data;
  data.reserve(static_cast<std::size_t>(kFtpBytes) + 200);
  std::size_t lines = 0;
  for (int64_t i = 0; static_cast<int64_t>(data.size()) < kFtpBytes; ++i, ++lines)
    data += "2026-12-12 13:05:00 ALARM zone " + std::to_string(i % 977) + " sensor " +
            std::to_string(i) + " state changed\r\n";
  quorin::testing::WriteFile(path, data);
  return lines;
}

double FtpPortRound(const std::string& scratch, int ftpPort, std::size_t expected, TQuorin& store) {
  const std::string dir = scratch + "ftp-port/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  TSerIFtpClient port(PortContextFor(dir));
  std::atomic<std::size_t> lines{0};
  std::atomic<bool> storeFailed{false};
  port.OnLines = [&](TSerI*, int32_t, bool, TLineBatch& batch) {
    for (std::size_t i = 0; i < batch.Count(); ++i)
      if (!store.AddLineToRun(std::string(batch.Line(i)), 0, 46368.5, 0)) storeFailed = true;
    if (!store.FlushRun()) storeFailed = true;
    lines += batch.Count();
  };
  port.Host = "127.0.0.1";
  port.SetPort(ftpPort);
  port.User = "alice";
  port.Password = "secret";
  port.RemoteFile = "big.txt";
  port.Interval = 3600;
  const auto start = Clock::now();
  std::string error;
  port.Open(error);
  const bool done =
      quorin::testing::WaitUntil([&] { return lines.load() >= expected; }, std::chrono::minutes(5));
  const double s = Seconds(start);
  port.Close();
  if (!done) Fail("the FTP port did not finish: " + port.Status());
  if (lines.load() != expected || storeFailed) Fail("the FTP port stored other lines");
  return s;
}

double CurlRound(const std::string& scratch, int ftpPort) {
  const std::string out = scratch + "curl-out.txt";
  fs::remove(out);
  ChildOptions o;
  o.Program = "/usr/bin/curl";
  o.Args = {"-s", "-o", out,
            "ftp://alice:secret@127.0.0.1:" + std::to_string(ftpPort) + "/big.txt"};
  const auto start = Clock::now();
  ChildProcess curl(o);
  const auto code = curl.WaitExit(std::chrono::minutes(5));
  const double s = Seconds(start);
  if (!code || *code != 0) Fail("curl failed");
  if (static_cast<int64_t>(fs::file_size(out)) < kFtpBytes) Fail("curl did not get the whole file");
  return s;
}

void BenchFtp(const std::string& scratch) {
  const std::string root = scratch + "ftp-root/";
  fs::create_directories(root);
  const std::size_t lines = WriteBigFile(root + "big.txt");
  quorin::testing::PythonPeer ftp("ftp_peer.py", {"serve", root});
  if (ftp.Port() == 0) Fail("pyftpdlib did not start");
  const std::string storeDir = scratch + "store/";
  fs::create_directories(storeDir);
  TQuorin store;
  store.Setup(1, storeDir, "", 0, 0);
  store.SetDefaults();
  store.UpdateRecordSize();
  store.CalcFileSize();
  std::string err;
  if (!store.Open(true, false, err)) Fail("store: " + err);
  std::vector<double> ftpPort, curl;
  for (int r = 0; r < kRounds; ++r) {
    if (r % 2 == 0) {
      ftpPort.push_back(FtpPortRound(scratch, ftp.Port(), lines, store));
      curl.push_back(CurlRound(scratch, ftp.Port()));
    } else {
      curl.push_back(CurlRound(scratch, ftp.Port()));
      ftpPort.push_back(FtpPortRound(scratch, ftp.Port(), lines, store));
    }
  }
  store.Close();
  for (int r = 0; r < kRounds; ++r)
    std::printf("  ftp round %d: FTP port %.2f s, curl %.2f s\n", r + 1, ftpPort[r], curl[r]);
  const double fp = Median(ftpPort), cu = Median(curl);
  std::printf("ftp: %lld bytes (%zu lines) from pyftpdlib, medians of %d rounds:\n",
              static_cast<long long>(kFtpBytes), lines, kRounds);
  std::printf("  FTP port into the store %.2f s, curl -o %.2f s: %.2fx curl (target >= 0.5)\n", fp,
              cu, cu / fp);
  std::fflush(stdout);
}

void BenchMail(const std::string& scratch) {
  std::vector<double> port, getmail;
  for (int r = 0; r < kRounds; ++r) {
    if (r % 2 == 0) {
      port.push_back(MailPortRound(scratch, RoundCpu(r)));
      getmail.push_back(GetmailRound(scratch, RoundCpu(r)));
    } else {
      getmail.push_back(GetmailRound(scratch, RoundCpu(r)));
      port.push_back(MailPortRound(scratch, RoundCpu(r)));
    }
    std::printf("  mail round %d: mail port %.2f s, getmail6 %.2f s\n", r + 1, port[r], getmail[r]);
    std::fflush(stdout);
  }
  const double mp = Median(port), gm = Median(getmail);
  std::printf("mail: %d messages fetched and deleted from dovecot, medians of %d rounds:\n",
              kMessages, kRounds);
  std::printf("  mail port %.2f s, getmail6 %.2f s: %.2fx getmail6 (target >= 1.0)\n", mp, gm,
              gm / mp);
  if (discardedGetmailRounds > 0)
    std::printf("  (%d getmail6 rounds discarded: it lost a delivery child)\n",
                discardedGetmailRounds);
}

// The built writer, next to this benchmark's directory.
std::string gProgram;

// The whole writer reading the mailbox of a dovecot of its own, with a
// store that holds every round's lines.
class MailWriter {
 public:
  explicit MailWriter(const std::string& dir) : dir_(dir) {
    fs::remove_all(dir);
    fs::create_directories(dir + "dovecot/");
    dovecot_ = std::make_unique<quorin::testing::DovecotPeer>(dir + "dovecot/");
    if (!dovecot_->Start())
      Fail("dovecot did not start: " + quorin::testing::ReadFile(dir + "dovecot/dovecot.stderr"));
    {
      TQuorin store;
      store.Setup(1, dir, "", 0, 0);
      store.SetDefaults();
      store.SetRecordCount(kRounds * 3 * kWriterMessages + 100000);
      store.UpdateRecordSize();
      store.CalcFileSize();
      std::string err;
      if (!store.Open(true, false, err)) Fail("store: " + err);
      store.WaitForFill();
      store.Close();
    }
    // Only the check at the opening: one hour between checks.
    std::string why;
    if (!quorin::bench::PrepareWriterChannel(
            dir, gProgram,
            "<Serial1><V1>MAIL</V1><V2>Mail</V2><V3/><V4/><V5>13,10</V5><V6>127.0.0.1</V6><V7>" +
                dovecot_->User() + "</V7><V8>" + dovecot_->Password() + "</V8><V9>3600</V9><V10>" +
                std::to_string(dovecot_->Port()) +
                "</V10><V11>SB</V11><V12/><V13/><V14/><V15/></Serial1>",
            why))
      Fail(why);
  }

  double Round() {
    for (int i = 0; i < kWriterMessages; ++i) dovecot_->AddMessage(Message(i));
    TQuorin store;
    store.Setup(1, dir_, "", 0, 0);
    std::size_t lines = 0;
    std::set<std::string> subjects;
    store.OnTrueLine = [&](TQuorin&, int64_t, const std::string& text, TDateTime, uint8_t,
                           uint8_t) {
      if (text.starts_with("Alarm ")) subjects.insert(text);
      lines += text.starts_with("Alarm ") || text.starts_with("Zone ") ||
               text == "Second line of the report";
    };
    std::string err;
    if (!store.Open(false, true, err)) Fail("store: " + err);
    // The port's session opening the mailbox: dovecot reads the maildir.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, (dir_ + "dovecot/mail/new").c_str(), IN_OPEN) < 0)
      Fail("inotify on the maildir: " + std::string(std::strerror(errno)));
    quorin::bench::Launched writer(quorin::bench::WriterOptions(dir_));
    if (!writer.Started()) Fail("the writer did not start");
    Clock::time_point start;
    if (!quorin::bench::WaitFor(
            [&] {
              alignas(inotify_event) char events[4096];
              if (::read(watch, events, sizeof events) <= 0) return false;
              start = Clock::now();
              return true;
            },
            std::chrono::seconds(120), std::chrono::milliseconds(1)))
      Fail("the writer's port did not open the mailbox: " +
           quorin::testing::ReadFile(dir_ + "stderr.txt"));
    ::close(watch);
    const bool done = quorin::bench::WaitFor(
        [&] {
          store.Follow();
          return lines >= 3u * kWriterMessages && dovecot_->MessageCount() == 0;
        },
        std::chrono::minutes(5), std::chrono::milliseconds(1));
    const double s = Seconds(start);
    writer.Stop();
    store.Follow();
    store.Close();
    if (!done) Fail("the writer did not finish: " + quorin::testing::ReadFile(dir_ + "stderr.txt"));
    if (lines != 3u * kWriterMessages || subjects.size() != kWriterMessages)
      Fail("the writer stored " + std::to_string(lines) + " lines of " +
           std::to_string(subjects.size()) + " messages");
    return s;
  }

 private:
  std::string dir_;
  std::unique_ptr<quorin::testing::DovecotPeer> dovecot_;
};

void BenchMailWriter(const std::string& scratch) {
  MailWriter mailWriter(scratch + "mail-writer/");
  std::vector<double> writer, port, getmail;
  for (int r = 0; r < kRounds; ++r) {
    const int cpu = RoundCpu(r);
    const std::function<void()> sides[] = {
        [&] { writer.push_back(mailWriter.Round()); },
        [&] {
          port.push_back(
              MailPortRound(scratch, cpu, kWriterMessages, std::chrono::milliseconds(1)));
        },
        [&] { getmail.push_back(GetmailRound(scratch, cpu, kWriterMessages)); }};
    for (int k = 0; k < 3; ++k) sides[(r + k) % 3]();
    std::printf("  mail-writer round %d: writer %.3f s, port alone %.3f s, getmail6 %.3f s\n",
                r + 1, writer[r], port[r], getmail[r]);
    std::fflush(stdout);
  }
  const double w = Median(writer), p = Median(port), g = Median(getmail);
  std::printf("mail-writer: %d messages fetched, stored and deleted, medians of %d rounds:\n",
              kWriterMessages, kRounds);
  std::printf("  whole writer %.3f s, getmail6 %.3f s: %.1fx getmail6 (target >= 12)\n", w, g,
              g / w);
  std::printf("  port alone, lines stored at once, %.3f s: the writer %.2f of it (target >= 0.8)\n",
              p, p / w);
  std::fflush(stdout);
}

}  // namespace

int Run(int argc, char** argv) {
  if (argc < 2) Fail("usage: bench_mailports SCRATCH_DIR [ftp|mail|mail-writer]");
  gProgram = quorin::bench::BuiltWriter(argv[0]);
  const std::string only = argc > 2 ? argv[2] : "";
  const std::string scratch = std::string(argv[1]) + "/mailports/";
  fs::create_directories(scratch);
  ::chmod(scratch.c_str(), 0755);
  ::chmod(argv[1], 0755);

  if (only.empty() || only == "ftp") BenchFtp(scratch);
  if (only.empty() || only == "mail") BenchMail(scratch);
  if (only.empty() || only == "mail-writer") BenchMailWriter(scratch);
  fs::remove_all(scratch);
  return 0;
}

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_mailports: %s\n", e.what());
    return 1;
  }
}
