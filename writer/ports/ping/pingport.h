// TSerIPing: watches hosts with ICMP echo requests and makes a line when a
// host goes down or comes back, plus full reports of all hosts at start-up
// ("S") and at an interval.
//
// Echo requests go over an ICMP datagram socket where the system allows one
// to this user, else over a raw socket. Timing is monotonic. The up and down
// texts are never formats: "%s" stands for the host and every other "%"
// stays as typed.
//
// Threads: Open and Close on the pump thread (or the user-interface thread
// while the pump is stopped); pings and lines on the port's worker thread.
// Status and counters from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "writer/ports/config.h"
#include "writer/ports/serithreaded.h"
#include "writer/ports/socket.h"

namespace quorin {

// The line of a host: text with every "%s" replaced by host, or, when text
// has no "%s", host followed by fallback (" Up" or " Down").
std::string HostLine(const std::string& text, const std::string& host, const char* fallback);

// One ICMP echo at a time. Used by one thread.
class TPinger {
 public:
  TPinger();
  // Empty when a socket could be made; else why not.
  const std::string& Error() const { return error_; }
  bool Raw() const { return raw_; }
  // Sends an echo request to host and waits up to timeout for its reply;
  // a signal on wakeFd ends the wait early. False when the host did not
  // answer, with why.
  bool Ping(const std::string& host, std::chrono::milliseconds timeout, int wakeFd,
            std::string& why);

 private:
  TFd fd_;
  bool raw_ = false;
  uint16_t id_ = 0;
  uint16_t sequence_ = 0;
  std::string error_;
};

class TSerIPing : public TSerIThreaded {
 public:
  explicit TSerIPing(const TPortContext& context);
  ~TSerIPing() override;

  std::string ParamText() const override;
  std::string ClassName() const override { return "TSerIPing"; }
  // Ping cycles done since the port was made.
  uint64_t Cycles() const { return cycles_.load(); }

  int32_t Timeout = 5000;       // ms without an answer before a host is down
  int32_t LoopDelay = 1000;     // ms between cycles; 0 or less is taken as 1
  int32_t ReportInterval = 60;  // minutes between full reports; 0: none
  std::string Options = "S";
  std::string UpText = "Server %s is up";
  std::string DownText = "Server %s is down";
  std::vector<std::string> Hosts;
  // How long one echo waits for its answer.
  std::chrono::milliseconds EchoWait{2000};
  // A new host counts as answering for this long.
  std::chrono::milliseconds Grace{5000};

 private:
  class TWorker;
  std::unique_ptr<TBaseThread> MakeWorker() override;

  std::atomic<uint64_t> cycles_{0};
};

TPortType PingPortType();

}  // namespace quorin
