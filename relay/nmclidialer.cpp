// Dial-up through NetworkManager: "nmcli connection up/down id <name>" and
// the listing of connections run without blocking the event loop; a
// listing that takes longer than its deadline is ended at the next one.

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include "relay/dialer.h"

namespace quorin {
namespace {

// nmcli's terse output escapes ":" and "\" with "\".
std::vector<std::string> SplitTerse(const std::string& line) {
  // Starting with one empty field makes an empty line yield one empty field. A backslash copies
  // the next character as it is, and a lone trailing backslash stays as text. For example,
  // "My\:Net:wifi" gives "My:Net" and "wifi".
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      fields.back().push_back(line[++i]);
    } else if (line[i] == ':') {
      fields.emplace_back();
    } else {
      fields.back().push_back(line[i]);
    }
  }
  return fields;
}

// Runs at most one dial or hang-up process and one listing process, each owned by its own pointer.
// Their finished and errorOccurred signals end in Report or Listed, which release the pointer
// before calling back.
class NmcliDialer : public Dialer {
 public:
  ~NmcliDialer() override {
    // A process still running ends here, without calling back into us.
    for (QProcess* p : {process_.get(), lister_.get()}) {
      if (!p) continue;
      // Disconnecting first keeps the finished signal caused by kill from reaching Report or
      // Listed while the object is being destroyed.
      QObject::disconnect(p, nullptr, nullptr, nullptr);
      p->kill();
      p->waitForFinished(kListDeadlineMs);
    }
  }
  bool Available(std::string& errorText) override {
    std::string out;
    // This call is synchronous and can block for up to three deadlines of 3 s each while nmcli
    // starts, answers or is killed.
    return Run({"-t", "-f", "RUNNING", "general"}, out, errorText);
  }

  bool Busy() const override { return process_ && process_->state() != QProcess::NotRunning; }

  void Dial(const std::string& entry) override { Start("up", entry); }
  void Hangup(const std::string& entry) override { Start("down", entry); }

  bool ListEntries() override {
    // A running listing is not replaced. Once it is older than the deadline it is killed, and its
    // crash exit reports a timeout.
    if (lister_ && lister_->state() != QProcess::NotRunning) {
      // Its end reports the failure.
      if (listing_.elapsed() > kListDeadlineMs) lister_->kill();
      return false;
    }
    lister_ = std::make_unique<QProcess>();
    QProcess* p = lister_.get();
    // The handler uses the raw pointer p, because Listed releases lister_ before the callback
    // runs.
    QObject::connect(p, &QProcess::finished, [this, p](int code, QProcess::ExitStatus st) {
      std::vector<TDialEntry> entries;
      std::string errorText;
      const bool ok = st == QProcess::NormalExit && code == 0;
      if (ok) {
        entries = ParseEntries(p->readAllStandardOutput().toStdString());
      } else if (st != QProcess::NormalExit) {
        errorText = "nmcli did not answer in time";
      } else {
        errorText = "nmcli failed: " + p->readAllStandardError().trimmed().toStdString();
      }
      Listed(ok, std::move(entries), errorText);
    });
    QObject::connect(p, &QProcess::errorOccurred, [this, p](QProcess::ProcessError e) {
      // Only FailedToStart is handled here, because no finished signal follows it.
      if (e == QProcess::FailedToStart)
        Listed(false, {}, "nmcli could not be started: " + p->errorString().toStdString());
    });
    // The clock starts before the process, so the deadline also covers starting it.
    listing_.start();
    p->start("nmcli", {"-t", "-f", "NAME,TYPE,DEVICE,STATE", "connection", "show"});
    return true;
  }

 private:
  static constexpr int kListDeadlineMs = 3000;

  static std::vector<TDialEntry> ParseEntries(const std::string& out) {
    std::vector<TDialEntry> entries;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      const auto f = SplitTerse(out.substr(start, end - start));
      start = end + 1;
      // Blank lines and lines without a name are skipped.
      if (f.empty() || f[0].empty()) continue;
      TDialEntry e;
      e.Name = f[0];
      if (f.size() > 1) e.DeviceType = f[1];
      // Device and state are taken only when the state field has text, so an entry that is not
      // connected keeps an empty Status.
      if (f.size() > 3 && !f[3].empty()) {
        e.DeviceName = f[2];
        e.Status = f[3];
      }
      entries.push_back(std::move(e));
    }
    return entries;
  }

  void Listed(bool ok, std::vector<TDialEntry> entries, const std::string& errorText) {
    // The process object is in its own signal: free it later.
    if (lister_) lister_.release()->deleteLater();
    if (OnEntries) OnEntries(ok, std::move(entries), errorText);
  }

  bool Run(const QStringList& args, std::string& out, std::string& errorText) {
    QProcess p;
    p.start("nmcli", args);
    if (!p.waitForStarted(kListDeadlineMs)) {
      errorText = "nmcli could not be started: " + p.errorString().toStdString();
      return false;
    }
    if (!p.waitForFinished(kListDeadlineMs)) {
      // Killing the process and waiting for it keeps nmcli from outliving the local QProcess.
      p.kill();
      p.waitForFinished(kListDeadlineMs);
      errorText = "nmcli did not answer in time";
      return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      errorText = "nmcli failed: " + p.readAllStandardError().trimmed().toStdString();
      return false;
    }
    out = p.readAllStandardOutput().toStdString();
    return true;
  }

  void Start(const char* verb, const std::string& entry) {
    // A request made while another runs is dropped, and no OnResult comes for it.
    if (Busy()) return;
    process_ = std::make_unique<QProcess>();
    QProcess* p = process_.get();
    // The direction is fixed here so that success maps to Connected or Disconnected.
    const bool up = std::string(verb) == "up";
    QObject::connect(
        p, &QProcess::finished, [this, p, up, entry](int code, QProcess::ExitStatus st) {
          // Standard output and standard error are joined with no separator to form the
          // description.
          const std::string text = p->readAllStandardOutput().trimmed().toStdString() +
                                   p->readAllStandardError().trimmed().toStdString();
          const bool ok = st == QProcess::NormalExit && code == 0;
          Report(
              ok ? (up ? TDialResult::Connected : TDialResult::Disconnected) : TDialResult::Failed,
              entry, text);
        });
    QObject::connect(p, &QProcess::errorOccurred, [this, p, entry](QProcess::ProcessError e) {
      if (e == QProcess::FailedToStart)
        Report(TDialResult::Failed, entry,
               "nmcli could not be started: " + p->errorString().toStdString());
    });
    // The arguments go as a list, so an entry name with spaces reaches nmcli as one argument after
    // "id".
    p->start("nmcli", {"connection", verb, "id", QString::fromStdString(entry)});
  }

  void Report(TDialResult result, const std::string& entry, const std::string& text) {
    // The process object is in its own signal: free it later.
    if (process_) process_.release()->deleteLater();
    if (OnResult) OnResult(result, entry, text);
  }

  std::unique_ptr<QProcess> process_;
  std::unique_ptr<QProcess> lister_;
  QElapsedTimer listing_;
};

}  // namespace

// Each call gives a separate dialer with no process running.
std::unique_ptr<Dialer> MakeNmcliDialer() {
  return std::make_unique<NmcliDialer>();
}

}  // namespace quorin
