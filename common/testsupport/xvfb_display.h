// A private X server for the tests that need a display: Xvfb picks a free
// display number and tells it; the server ends with the object.
//
// Thread: the test's thread only.
#pragma once

#include <memory>
#include <string>

#include "common/testsupport/child_process.h"

namespace quorin::testing {

class PrivateDisplay {
 public:
  // size as Xvfb takes it, e.g. "320x240x24".
  explicit PrivateDisplay(const std::string& size = "320x240x24");
  ~PrivateDisplay() { Stop(); }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // ":<n>", or empty when the server did not come up.
  const std::string& Name() const { return name_; }
  void Stop();

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::string name_;
};

}  // namespace quorin::testing
