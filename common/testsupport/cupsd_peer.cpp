/*
 * Runs a private CUPS scheduler for tests inside a temporary directory, with its own spool, cache
 * and logs. A socket backend forwards print data with socat. Start writes a configuration
 * listening on a local port, runs cupsd in the foreground, points CUPS_SERVER at it and polls
 * lpstat until the scheduler reports that it is running. The admin helpers run lpadmin and the
 * queue tools against it. CupsdPeer and SilentPrintServer each put back, when destroyed, the
 * CUPS_SERVER they found when built. SilentPrintServer points CUPS_SERVER at the port of silent_.
 */
#include "common/testsupport/cupsd_peer.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/testsupport/loopback.h"

namespace quorin::testing {
namespace {

// Runs a CUPS command line tool against the server and keeps its output.
bool Run(const std::vector<std::string>& argv, const std::string& output, int& exitCode) {
  // Output and errors share one file: standard output empties it and standard error appends to it.
  ChildOptions options;
  options.Program = argv[0];
  options.Args.assign(argv.begin() + 1, argv.end());
  options.StdoutFile = output;
  options.StderrFile = output;
  options.AppendStderr = true;
  ChildProcess child(options);
  if (!child.Started()) return false;
  // -1 means the tool did not exit normally within 20 seconds, and Run then returns false.
  exitCode = child.ExitCode(std::chrono::seconds(20));
  return exitCode >= 0;
}

constexpr const char* kSocketBackend = R"(#!/bin/sh
# Sends the job to the host and port of socket://HOST:PORT.
if [ $# -eq 0 ]; then echo 'network socket "Unknown" "Test socket"'; exit 0; fi
hp=${DEVICE_URI#socket://}
if [ -n "$6" ]; then exec socat -u "OPEN:$6" "TCP:${hp%:*}:${hp##*:}"; fi
exec socat -u STDIN "TCP:${hp%:*}:${hp##*:}"
)";

}  // namespace

CupsdPeer::CupsdPeer() {
  const std::string root = dir_.Path();
  // Creates the server's directories named in cups-files.conf.
  for (const char* sub : {"bin", "bin/backend", "spool", "cache", "state", "tmp", "log"})
    ::mkdir((root + sub).c_str(), 0755);
  // The server runs its helpers (cups-exec, filters) from its ServerBin.
  for (const char* sub : {"daemon", "filter", "cgi-bin", "notifier"})
    ::symlink((std::string("/usr/lib/cups/") + sub).c_str(), (root + "bin/" + sub).c_str());
  // The socket backend goes in the server's own backend directory and is made executable.
  WriteFile(root + "bin/backend/socket", kSocketBackend);
  ::chmod((root + "bin/backend/socket").c_str(), 0755);
  // The server only trusts directories that others cannot write to.
  ::chmod(root.c_str(), 0755);
  WriteFile(root + "cups-files.conf",
            "ServerRoot " + root + "\nServerBin " + root + "bin\nRequestRoot " + root +
                "spool\nCacheDir " + root + "cache\nStateDir " + root + "state\nTempDir " + root +
                "tmp\nErrorLog " + root + "log/error_log\nAccessLog " + root +
                "log/access_log\nPageLog " + root + "log/page_log\nFileDevice No\n");
  // The destructor puts this value back; Start overwrites CUPS_SERVER.
  if (const char* previous = std::getenv("CUPS_SERVER")) previousServer_ = previous;
}

CupsdPeer::~CupsdPeer() {
  Stop();
  if (!previousServer_.empty())
    ::setenv("CUPS_SERVER", previousServer_.c_str(), 1);
  else
    ::unsetenv("CUPS_SERVER");
}

SilentPrintServer::SilentPrintServer() {
  // The flag tells an unset variable from one set to an empty value, so an empty value is restored
  // and not removed.
  if (const char* previous = std::getenv("CUPS_SERVER")) {
    previousServer_ = previous;
    hadServer_ = true;
  }
  ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(silent_.Port())).c_str(), 1);
}

SilentPrintServer::~SilentPrintServer() {
  if (hadServer_)
    ::setenv("CUPS_SERVER", previousServer_.c_str(), 1);
  else
    ::unsetenv("CUPS_SERVER");
}

std::string CupsdPeer::Server() const {
  return "127.0.0.1:" + std::to_string(port_);
}

bool CupsdPeer::Start(std::string& why) {
  // The port is chosen only once, so a restart after Stop listens on the same port and Server
  // stays the same.
  if (port_ == 0) port_ = FreeLocalPort();
  const std::string root = dir_.Path();
  WriteFile(root + "cupsd.conf", "Listen 127.0.0.1:" + std::to_string(port_) +
                                     "\nLogLevel info\nBrowsing No\nDefaultPolicy open\n"
                                     "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                     "<Policy open>\n<Limit All>\nOrder allow,deny\nAllow all\n"
                                     "</Limit>\n</Policy>\n");
  ChildOptions options;
  options.Program = "cupsd";
  // -f keeps cupsd in the foreground, so the ChildProcess is the scheduler itself and can be
  // signalled and reaped; -c and -s name the two files.
  options.Args = {"-f", "-c", root + "cupsd.conf", "-s", root + "cups-files.conf"};
  options.StderrFile = root + "log/cupsd.out";
  options.AppendStderr = true;
  server_ = std::make_unique<ChildProcess>(options);
  if (!server_->Started()) {
    why = "cupsd could not be started: " + server_->SpawnError();
    server_.reset();
    return false;
  }
  ::setenv("CUPS_SERVER", Server().c_str(), 1);
  const std::string status = root + "log/status.out";
  int code = -1;
  const bool up = WaitUntil(
      [&] {
        ::truncate(status.c_str(), 0);
        return Run({"lpstat", "-r"}, status, code) && code == 0 &&
               ReadFile(status).find("is running") != std::string::npos;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
  // The reason carries both the scheduler's standard error and its error log, and the half-started
  // server is stopped.
  if (!up) {
    why = "cupsd did not answer: " + ReadFile(root + "log/cupsd.out") +
          ReadFile(root + "log/error_log");
    Stop();
    return false;
  }
  return true;
}

// SIGTERM comes first; SIGKILL follows only if the server has not ended within Wait's default
// bound. Resetting server_ destroys the ChildProcess, which reaps a process still alive.
void CupsdPeer::Stop() {
  if (!server_) return;
  server_->Kill(SIGTERM);
  if (server_->Wait() == -1) server_->Kill(SIGKILL);
  server_.reset();
}

bool CupsdPeer::Admin(const std::vector<std::string>& argv, std::string& why) {
  const std::string output = dir_.Path() + "log/admin.out";
  int code = -1;
  // A tool that failed to start, did not exit in time or exited nonzero fails, with its name and
  // output in the reason.
  if (!Run(argv, output, code) || code != 0) {
    why = argv[0] + " failed: " + ReadFile(output);
    return false;
  }
  return true;
}

bool CupsdPeer::AddRawQueue(const std::string& name, int port, std::string& why) {
  // -E enables the queue and lets it accept jobs. -v sends it to the socket backend for the given
  // local port, so jobs reach whatever listens there.
  return Admin({"lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:" + std::to_string(port)},
               why);
}

// Pause, Resume and Reject run cupsdisable, cupsenable and cupsreject on the named queue.
bool CupsdPeer::Pause(const std::string& name, std::string& why) {
  return Admin({"cupsdisable", name}, why);
}

bool CupsdPeer::Resume(const std::string& name, std::string& why) {
  return Admin({"cupsenable", name}, why);
}

bool CupsdPeer::Reject(const std::string& name, std::string& why) {
  return Admin({"cupsreject", name}, why);
}

}  // namespace quorin::testing
