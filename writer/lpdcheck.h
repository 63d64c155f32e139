// Keeps the outside print server (lpd in the channel directory) running
// while a print-client port needs it. A failure to start it is reported once
// per run of failures, not at every timer tick, and a server this writer
// started is not started again while it runs. User-interface thread only.
#pragma once

#include <functional>
#include <string>

namespace quorin {

inline constexpr const char* kLpdServerTitle = "Quorin Lpd Server";
inline constexpr const char* kLpdProgramName = "lpd";

class TLpdServerCheck {
 public:
  struct Services {
    std::function<bool()> PrintClientPortExists;
    // A top-level window whose title contains the text.
    std::function<bool(const std::string& title)> WindowTitleExists;
    // Starts the server; false when it could not be started.
    std::function<bool()> StartServer;
    // Whether the server started earlier still runs.
    std::function<bool()> StartedServerRunning;
    std::function<void(const std::string& line)> LogMessage;
    std::function<std::string()> NowText;
  };

  explicit TLpdServerCheck(Services services) : s_(std::move(services)) {}

  void Check();
  bool Failing() const { return failing_; }

 private:
  Services s_;
  bool failing_ = false;
};

}  // namespace quorin
