#include "common/testsupport/socat_pair.h"

#include <signal.h>
#include <unistd.h>

#include "common/files.h"
#include "common/testsupport/test_support.h"

namespace quorin::testing {

bool SocatPair::Start() {
  ChildOptions o;
  o.Program = "socat";
  o.Args = {"-d", "-d", "pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_};
  o.StderrFile = log_;
  o.AppendStderr = true;
  socat_ = std::make_unique<ChildProcess>(std::move(o));
  if (!socat_->Started()) {
    socat_.reset();
    return false;
  }
  return WaitUntil([&] { return FileExists(a_) && FileExists(b_); });
}

void SocatPair::Stop() {
  if (!socat_) return;
  socat_->Kill(SIGTERM);
  socat_.reset();  // reaped; killed for good when SIGTERM was not enough
  // socat removes its links as it ends; a killed one may not have.
  ::unlink(a_.c_str());
  ::unlink(b_.c_str());
}

}  // namespace quorin::testing
