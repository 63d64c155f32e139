// The whole writer stopped and started again in the middle of each port's
// work: how many lines come twice and how many are lost. Usage:
//   bench_restart SCRATCH_DIR [textfile|mail|ftp|follower ...]
// (all cases when none is named).
//
// For each case, rounds of SIGTERM and of SIGKILL take turns, 5 of each. A
// round makes a fresh channel whose only port is the case's, starts the
// built writer, gives the port its work (numbered lines, each unique), and
// once the store holds half of them stops the writer with the signal and
// starts it again at once. When the port's work is used up and the store
// holds every line (or nothing new came for a while), every line of the
// work is counted in the store: twice (each extra copy) and lost (none).
// Targets: after SIGTERM 0 twice and 0 lost; after SIGKILL 0 lost and at
// most the last piece the port had not confirmed yet twice: the case's piece
// (the text-file blocks between two saves of its state, a message, a
// download, what the follower passed on between two saves of its state) and a batch of the writer's
// intake (every work is paced below the intake's speed, so its queue holds no more). The run fails
// when a target is missed.
//
// The cases:
// - textfile: a file of 300,000 lines dropped into the directory of a
//   text-file port that deletes what it read, in blocks of 4 KiB a
//   millisecond apart.
// - mail: 3,000 messages (a subject and two body lines each) in a private
//   dovecot, fetched and deleted by the mailbox port.
// - ftp: 10 files of 20,000 lines, put one after the other under the name the
//   FTP port downloads (and deletes) from pyftpdlib, each once the last one
//   is gone.
// - follower: 300,000 lines appended to another channel's store at a steady
//   pace, which the store-follower port follows.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/launcher.h"
#include "common/testsupport/mail_peers.h"
#include "common/testsupport/test_support.h"
#include "store/quorin.h"
#include "writer/intake.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using quorin::bench::ReadAll;
using quorin::bench::WaitFor;

constexpr int kRounds = 5;
// A round ends when nothing new came for this long.
constexpr auto kStall = 20s;

[[noreturn]] void Fail(const std::string& why) {
  throw std::runtime_error(why);
}

std::string Numbered(const char* what, int64_t n) {
  char text[64];
  std::snprintf(text, sizeof text, "R%09lld %s", static_cast<long long>(n), what);
  return text;
}

// One port's work. Lines() are the lines it gives, each once.
class PortWork {
 public:
  virtual ~PortWork() = default;
  // Peers, input and Lines() in dir (made, empty); the port's element
  // Serial1.
  virtual std::string Setup(const std::string& dir) = 0;
  // Hands the port its work; the writer runs.
  virtual void Feed() = 0;
  // The work is used up where it lay (the port took all of it).
  virtual bool Consumed() = 0;
  // Lines a kill may leave stored but unconfirmed, beyond an intake batch.
  virtual int64_t PieceLines() const = 0;
  const std::vector<std::string>& Lines() const { return lines_; }

 protected:
  // Feeds on a thread of its own until body returns or stop_ is set; done_
  // then. Every subclass that feeds so calls StopFeeding in its destructor.
  void FeedOnThread(std::function<void()> body) {
    feeder_ = std::thread([this, body = std::move(body)] {
      body();
      done_ = true;
    });
  }
  void StopFeeding() {
    stop_ = true;
    if (feeder_.joinable()) feeder_.join();
  }

  std::vector<std::string> lines_;
  std::atomic<bool> stop_{false}, done_{false};

 private:
  std::thread feeder_;
};

class TextFileWork : public PortWork {
 public:
  static constexpr int kLines = 300000;
  static constexpr int kBlock = 4096;
  static constexpr const char* kText = "dropped into a text-file port's directory";

  std::string Setup(const std::string& dir) override {
    drop_ = dir + "drop/";
    fs::create_directories(drop_);
    std::string text;
    for (int i = 0; i < kLines; ++i) {
      lines_.push_back(Numbered(kText, i));
      text += lines_.back() + "\r\n";
    }
    std::ofstream(dir + "big.tmp", std::ios::binary) << text;
    source_ = dir + "big.tmp";
    return "<Serial1><V1>TEXTFILE</V1><V2>Drop</V2><V3/><V4/><V5>13,10</V5><V6>" + drop_ +
           "</V6><V7>" + std::to_string(kBlock) +
           "</V7><V8>1</V8><V9>20</V9><V10>D</V10><V11>0</V11><V12/><V13/><V14/><V15/></Serial1>";
  }
  void Feed() override { fs::rename(source_, drop_ + "big.txt"); }
  bool Consumed() override { return fs::is_empty(drop_); }
  // The state is written down after a block, at least every 100 ms: a
  // block a millisecond.
  int64_t PieceLines() const override {
    return (100 + 2) * static_cast<int64_t>(kBlock / (Numbered(kText, 0).size() + 2));
  }

 private:
  std::string drop_, source_;
};

class MailWork : public PortWork {
 public:
  static constexpr int kMessages = 3000;

  std::string Setup(const std::string& dir) override {
    fs::create_directories(dir + "dovecot/");
    dovecot_ = std::make_unique<quorin::testing::DovecotPeer>(dir + "dovecot/");
    if (!dovecot_->Start())
      Fail("dovecot did not start: " + quorin::testing::ReadFile(dir + "dovecot/dovecot.stderr"));
    for (int i = 0; i < 3 * kMessages; ++i)
      lines_.push_back(Numbered(i % 3 == 0 ? "mail subject" : "mail body", i));
    return "<Serial1><V1>MAIL</V1><V2>Mail</V2><V3/><V4/><V5>13,10</V5><V6>127.0.0.1</V6>"
           "<V7>" +
           dovecot_->User() + "</V7><V8>" + dovecot_->Password() + "</V8><V9>1</V9><V10>" +
           std::to_string(dovecot_->Port()) + "</V10><V11>SB</V11><V12/><V13/><V14/><V15/>" +
           "</Serial1>";
  }
  void Feed() override {
    for (std::size_t i = 0; i < lines_.size(); i += 3)
      dovecot_->AddMessage("From: panel@plant\r\nTo: ops@plant\r\nSubject: " + lines_[i] +
                           "\r\nMessage-ID: <" + std::to_string(i) + "@plant>\r\n\r\n" +
                           lines_[i + 1] + "\r\n" + lines_[i + 2] + "\r\n");
  }
  bool Consumed() override { return dovecot_->MessageCount() == 0; }
  int64_t PieceLines() const override { return 3; }

 private:
  std::unique_ptr<quorin::testing::DovecotPeer> dovecot_;
};

class FtpWork : public PortWork {
 public:
  // The port looks once a second at most.
  static constexpr int kFiles = 10;
  static constexpr int kLinesPerFile = 20000;

  ~FtpWork() override { StopFeeding(); }
  std::string Setup(const std::string& dir) override {
    root_ = dir + "ftp-root/";
    fs::create_directories(root_);
    for (int f = 0; f < kFiles; ++f)
      for (int i = 0; i < kLinesPerFile; ++i)
        lines_.push_back(Numbered("downloaded by the FTP port", f * kLinesPerFile + i));
    ftp_ = std::make_unique<quorin::testing::PythonPeer>("ftp_peer.py",
                                                         std::vector<std::string>{"serve", root_});
    if (ftp_->Port() == 0) Fail("pyftpdlib did not start");
    return "<Serial1><V1>FTPCLIENT</V1><V2>Ftp</V2><V3/><V4/><V5>13,10</V5><V6>127.0.0.1</V6>"
           "<V7>" +
           std::to_string(ftp_->Port()) +
           "</V7><V8>alice</V8><V9>secret</V9><V10>lines.txt</V10><V11/><V12>1</V12>"
           "<V13>D</V13><V14/><V15/></Serial1>";
  }
  // The files go up one at a time, each once the port deleted the last.
  void Feed() override {
    FeedOnThread([this] {
      for (int f = 0; f < kFiles && !stop_; ++f) {
        std::string text;
        for (int i = 0; i < kLinesPerFile; ++i)
          text += lines_[static_cast<std::size_t>(f * kLinesPerFile + i)] + "\r\n";
        std::ofstream(root_ + ".lines.tmp", std::ios::binary) << text;
        fs::rename(root_ + ".lines.tmp", root_ + "lines.txt");
        while (!stop_ && fs::exists(root_ + "lines.txt")) std::this_thread::sleep_for(5ms);
      }
    });
  }
  bool Consumed() override { return done_; }
  int64_t PieceLines() const override { return kLinesPerFile; }

 private:
  std::string root_;
  std::unique_ptr<quorin::testing::PythonPeer> ftp_;
};

class FollowerWork : public PortWork {
 public:
  static constexpr int kLines = 300000;
  // Lines appended at once, and the pause after each run: 100 lines a
  // millisecond at most.
  static constexpr int kRun = 100;

  ~FollowerWork() override {
    StopFeeding();
    if (store_) store_->Close();
  }
  std::string Setup(const std::string& dir) override {
    const std::string followed = dir + "followed/";
    fs::create_directories(followed);
    for (int i = 0; i < kLines; ++i) lines_.push_back(Numbered("followed in another store", i));
    store_ = std::make_unique<quorin::TQuorin>();
    store_->Setup(1, followed, "", 0, 0);
    store_->SetDefaults();
    store_->SetTextLength(80);
    store_->SetRecordCount(kLines + 10000);
    store_->UpdateRecordSize();
    store_->CalcFileSize();
    std::string error;
    if (!store_->Open(true, false, error)) Fail("followed store: " + error);
    store_->WaitForFill();
    return "<Serial1><V1>QUORIN</V1><V2>Follow</V2><V3/><V4/><V5>13,10</V5><V6>" + followed +
           "</V6><V7/><V8/><V9/><V10/><V11/><V12/><V13/><V14/><V15/></Serial1>";
  }
  void Feed() override {
    FeedOnThread([this] {
      for (std::size_t i = 0; i < lines_.size() && !stop_; ++i) {
        store_->AddLineToRun(lines_[i], 0, 45000.0, 0);
        if ((i + 1) % kRun == 0) {
          store_->FlushRun();
          std::this_thread::sleep_for(1ms);
        }
      }
      store_->FlushRun();
    });
  }
  bool Consumed() override { return done_; }
  // The follower writes down the last record passed on at most every
  // 200 ms: a run a millisecond.
  int64_t PieceLines() const override { return (200 + 2) * static_cast<int64_t>(kRun); }

 private:
  std::unique_ptr<quorin::TQuorin> store_;
};

struct CaseKind {
  const char* Name;
  std::function<std::unique_ptr<PortWork>()> Make;
};

const std::vector<CaseKind>& Cases() {
  static const std::vector<CaseKind> cases = {
      {"textfile", [] { return std::make_unique<TextFileWork>(); }},
      {"mail", [] { return std::make_unique<MailWork>(); }},
      {"ftp", [] { return std::make_unique<FtpWork>(); }},
      {"follower", [] { return std::make_unique<FollowerWork>(); }},
  };
  return cases;
}

// Counts the work's lines in the writer's store as they come, following it.
class StoreCount {
 public:
  StoreCount(const std::string& dir, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) counts_.emplace(line, 0);
    store_.Setup(1, dir, "", 0, 0);
    store_.OnTrueLine = [this](quorin::TQuorin&, int64_t, const std::string& text,
                               quorin::TDateTime, uint8_t, uint8_t) {
      const auto it = counts_.find(text);
      if (it == counts_.end()) return;
      if (it->second++ == 0) ++distinct_;
      last_ = Clock::now();
    };
    std::string error;
    if (!store_.Open(false, true, error)) Fail("store: " + error);
    store_.Follow();
    last_ = Clock::now();
  }
  ~StoreCount() { store_.Close(); }
  void Follow() { store_.Follow(); }
  std::size_t Distinct() const { return distinct_; }
  Clock::time_point LastNew() const { return last_; }
  int64_t Twice() const {
    int64_t n = 0;
    for (const auto& [line, count] : counts_) n += std::max(count - 1, 0);
    return n;
  }
  int64_t Lost() const { return static_cast<int64_t>(counts_.size() - distinct_); }

 private:
  quorin::TQuorin store_;
  std::unordered_map<std::string, int> counts_;
  std::size_t distinct_ = 0;
  Clock::time_point last_;
};

struct RoundResult {
  int64_t twice = 0, lost = 0;
};

int64_t ModifiedNs(const std::string& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  return ec ? -1 : static_cast<int64_t>(t.time_since_epoch().count());
}

// Starts the writer in dir and waits for the end of its start-up (its save
// of the settings).
std::unique_ptr<quorin::bench::Launched> StartWriter(const std::string& dir) {
  const int64_t before = ModifiedNs(dir + "QUORIN.XML");
  auto writer = std::make_unique<quorin::bench::Launched>(quorin::bench::WriterOptions(dir));
  if (!writer->Started() ||
      !WaitFor([&] { return ModifiedNs(dir + "QUORIN.XML") != before; }, 120s))
    Fail("the writer did not start: " + ReadAll(dir + "stderr.txt"));
  return writer;
}

RoundResult Round(const CaseKind& kind, const std::string& dir, const std::string& program,
                  int signo) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::unique_ptr<PortWork> work = kind.Make();
  const std::string portXml = work->Setup(dir + "work/");
  std::string why;
  if (!quorin::bench::PrepareWriterChannel(dir, program, portXml, why)) Fail(why);
  auto writer = StartWriter(dir);
  StoreCount store(dir, work->Lines());
  // The port opens with the pump's first cycles.
  std::this_thread::sleep_for(1s);
  work->Feed();
  const std::size_t all = work->Lines().size();
  if (!WaitFor(
          [&] {
            store.Follow();
            return store.Distinct() >= all / 2;
          },
          300s, 1ms))
    Fail(std::string(kind.Name) + ": the port did not get half way: " +
         std::to_string(store.Distinct()) + " lines; " + ReadAll(dir + "stderr.txt"));
  writer->Signal(signo);
  const int status = writer->Wait();
  if (signo == SIGTERM && !quorin::bench::ExitedWell(status))
    Fail(std::string(kind.Name) + ": the writer did not end well on SIGTERM");
  store.Follow();
  if (store.Distinct() >= all) Fail(std::string(kind.Name) + ": the work ended before the stop");
  writer = StartWriter(dir);
  const auto start = Clock::now();
  WaitFor(
      [&] {
        store.Follow();
        return (work->Consumed() && store.Distinct() >= all) ||
               Clock::now() - store.LastNew() > kStall || Clock::now() - start > 600s;
      },
      700s, 2ms);
  // A moment more: what comes twice comes now.
  std::this_thread::sleep_for(500ms);
  store.Follow();
  writer->Stop();
  return {store.Twice(), store.Lost()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: bench_restart <scratch directory> [textfile|mail|ftp|follower ...]\n");
    return 2;
  }
  const std::string program = quorin::bench::BuiltWriter(argv[0]);
  const std::string scratch = fs::absolute(std::string(argv[1]) + "/bench_restart/").string();
  std::vector<const CaseKind*> chosen;
  for (const CaseKind& kind : Cases()) {
    bool wanted = argc == 2;
    for (int a = 2; a < argc; ++a) wanted |= std::strcmp(argv[a], kind.Name) == 0;
    if (wanted) chosen.push_back(&kind);
  }
  if (chosen.empty()) {
    std::fprintf(stderr, "no such case\n");
    return 2;
  }
  bool missed = false;
  try {
    for (const CaseKind* kind : chosen) {
      std::vector<double> termTwice, termLost, killTwice, killLost;
      // The lines the writer's intake stores at once, before it tells the ports.
      const int64_t maxKillTwice =
          static_cast<int64_t>(quorin::kIntakeBatch) + kind->Make()->PieceLines();
      bool caseMissed = false;
      for (int round = 0; round < 2 * kRounds; ++round) {
        const int signo = round % 2 == 0 ? SIGTERM : SIGKILL;
        const RoundResult r = Round(*kind, scratch + kind->Name + "/", program, signo);
        (signo == SIGTERM ? termTwice : killTwice).push_back(static_cast<double>(r.twice));
        (signo == SIGTERM ? termLost : killLost).push_back(static_cast<double>(r.lost));
        const bool met = r.lost == 0 && r.twice <= (signo == SIGTERM ? 0 : maxKillTwice);
        caseMissed |= !met;
        std::printf("%s round %d, %s: %lld lines twice, %lld lost%s\n", kind->Name, round / 2 + 1,
                    signo == SIGTERM ? "SIGTERM" : "SIGKILL", static_cast<long long>(r.twice),
                    static_cast<long long>(r.lost), met ? "" : " (target missed)");
        std::fflush(stdout);
      }
      const auto most = [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
      };
      std::printf(
          "%s, stopped half way and started again, %d rounds each:\n"
          "  after SIGTERM: lines twice median %.0f (most %.0f), lost median %.0f (most %.0f); "
          "target 0 and 0\n"
          "  after SIGKILL: lines twice median %.0f (most %.0f), lost median %.0f (most %.0f); "
          "target at most %lld twice (the last piece and an intake batch), 0 lost\n"
          "  %s\n",
          kind->Name, kRounds, quorin::bench::Median(termTwice), most(termTwice),
          quorin::bench::Median(termLost), most(termLost), quorin::bench::Median(killTwice),
          most(killTwice), quorin::bench::Median(killLost), most(killLost),
          static_cast<long long>(maxKillTwice), caseMissed ? "TARGET MISSED" : "targets met");
      std::fflush(stdout);
      missed |= caseMissed;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  fs::remove_all(scratch);
  return missed ? 1 : 0;
}
