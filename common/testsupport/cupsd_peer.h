// A CUPS server of the test's own: its configuration, spool, state and logs
// in a temporary directory, listening on a free loopback port, with a
// "socket" backend of its own that sends each job to 127.0.0.1:<port>. The
// process's CUPS_SERVER points at it while it lives, so the code under test
// reaches it the usual way and the machine's own server is never touched.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/child_process.h"
#include "common/testsupport/loopback.h"
#include "common/testsupport/test_support.h"

namespace quorin::testing {

class CupsdPeer {
 public:
  CupsdPeer();
  ~CupsdPeer();
  CupsdPeer(const CupsdPeer&) = delete;
  CupsdPeer& operator=(const CupsdPeer&) = delete;

  // Starts the server and waits until it answers; false with the reason.
  bool Start(std::string& why);
  // Ends the server (its queues and held jobs stay on disk for a restart).
  void Stop();
  // A raw queue whose device is socket://127.0.0.1:<port>.
  bool AddRawQueue(const std::string& name, int port, std::string& why);
  // cupsdisable / cupsenable / cupsreject.
  bool Pause(const std::string& name, std::string& why);
  bool Resume(const std::string& name, std::string& why);
  bool Reject(const std::string& name, std::string& why);
  std::string Server() const;

 private:
  bool Admin(const std::vector<std::string>& argv, std::string& why);
  TempDir dir_;
  std::string previousServer_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

// A print server that takes connections and never answers: CUPS_SERVER
// points at it while it lives, so every request waits for its time-out.
class SilentPrintServer {
 public:
  SilentPrintServer();
  ~SilentPrintServer();
  SilentPrintServer(const SilentPrintServer&) = delete;
  SilentPrintServer& operator=(const SilentPrintServer&) = delete;

 private:
  ConnectionRecorder silent_;
  std::string previousServer_;
  bool hadServer_ = false;
};

}  // namespace quorin::testing
