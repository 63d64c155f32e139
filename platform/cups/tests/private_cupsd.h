// A CUPS server of the test's own: its configuration, spool, state and logs
// in a temporary directory, listening on a free loopback port, with a
// "socket" backend of its own that sends each job to 127.0.0.1:<port>. The
// process's CUPS_SERVER points at it while it lives, so the code under test
// reaches it the usual way and the machine's own server is never touched.
#pragma once

#include <string>
#include <vector>

#include "common/testsupport/test_support.h"

namespace quorin::testing {

class PrivateCupsd {
 public:
  PrivateCupsd();
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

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
  int pid_ = -1;
};

// Accepts connections on a free loopback port and keeps what each one sent
// as one job. Any thread.
class JobListener {
 public:
  JobListener();
  ~JobListener();
  JobListener(const JobListener&) = delete;
  JobListener& operator=(const JobListener&) = delete;
  int Port() const { return port_; }
  // The jobs received so far, each the bytes of one connection that ended.
  std::vector<std::string> Jobs() const;

 private:
  struct State;
  State* state_;
  int port_ = 0;
};

// A free TCP port on 127.0.0.1 (bound and released, so another process can
// take it at once).
int FreeLoopbackPort();

}  // namespace quorin::testing
