// socat linking two pseudo-terminals, each reached through a symlink; socat
// removes both links as it ends. For the tests of serial ports with a real
// peer.
#pragma once

#include <memory>
#include <string>

#include "common/testsupport/child_process.h"

namespace quorin::testing {

class SocatPair {
 public:
  SocatPair(std::string a, std::string b, std::string log)
      : a_(std::move(a)), b_(std::move(b)), log_(std::move(log)) {}
  ~SocatPair() { Stop(); }
  SocatPair(const SocatPair&) = delete;
  SocatPair& operator=(const SocatPair&) = delete;

  // True once both links exist.
  bool Start();
  void Stop();

 private:
  std::string a_, b_, log_;
  std::unique_ptr<ChildProcess> socat_;
};

}  // namespace quorin::testing
