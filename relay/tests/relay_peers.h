// Test peers of the relay: the SMTP servers of tests/smtp_peer.py (aiosmtpd
// and scripted faulty ones) on 127.0.0.1.
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/child_process.h"
#include "common/testsupport/loopback.h"

namespace quorin::testing {

class SmtpPeer {
 public:
  // mode and its arguments as tests/smtp_peer.py takes them; port 0 lets
  // the kernel choose.
  SmtpPeer(const std::vector<std::string>& args, uint16_t port = 0) {
    std::vector<std::string> all{QUORIN_SMTP_PEER};
    all.insert(all.end(), args.begin(), args.end());
    // Debian's interpreter, which has python3-aiosmtpd, whatever PATH prefers.
    ChildOptions options = PipedChild("/usr/bin/python3", all);
    options.Env = {"QUORIN_PEER_PORT=" + std::to_string(port)};
    child_ = std::make_unique<ChildProcess>(options);
    const std::string line = child_->ReadLine(std::chrono::seconds(20));
    if (line.rfind("PORT ", 0) == 0) port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
  }
  ~SmtpPeer() {
    child_->Kill(SIGTERM);
    child_->Wait();
  }
  // 0 when the peer did not start.
  uint16_t Port() const { return port_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  uint16_t port_ = 0;
};

}  // namespace quorin::testing
