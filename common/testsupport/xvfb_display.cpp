#include "common/testsupport/xvfb_display.h"

#include <signal.h>

namespace quorin::testing {

PrivateDisplay::PrivateDisplay(const std::string& size) {
  // Xvfb writes the display number it took to the descriptor -displayfd names.
  ChildOptions o =
      PipedChild("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", size});
  o.StderrFile = "/dev/null";
  xvfb_ = std::make_unique<ChildProcess>(o);
  const std::string number = xvfb_->Started() ? xvfb_->ReadLine() : "";
  if (!number.empty()) name_ = ":" + number;
}

void PrivateDisplay::Stop() {
  if (!xvfb_) return;
  xvfb_->Kill(SIGTERM);
  xvfb_->Wait();
  xvfb_.reset();
}

}  // namespace quorin::testing
