// The end of the user's session (log-off, kill, Ctrl+C: SIGTERM, SIGHUP,
// SIGINT) handed to the event loop, so the program ends by its normal path.
// Create, install and destroy on the user-interface thread; one per process.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace quorin {

class TSessionEndSignals {
 public:
  using Handler = std::function<void(int signalNumber)>;

  TSessionEndSignals();
  ~TSessionEndSignals();
  TSessionEndSignals(const TSessionEndSignals&) = delete;
  TSessionEndSignals& operator=(const TSessionEndSignals&) = delete;

  // From now on each of the three signals runs onSignal on this thread's
  // event loop, once per signal received.
  bool Install(Handler onSignal, std::string& errorText);

 private:
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  Handler handler_;
  bool installed_ = false;
};

}  // namespace quorin
