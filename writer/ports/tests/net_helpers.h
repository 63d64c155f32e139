// Helpers for the tests of the network ports: a thread-safe collector of a
// port's lines, an intake that stores them when the test says so, socat as
// a peer and plain sockets on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/testsupport/child_process.h"
#include "common/testsupport/loopback.h"
#include "common/testsupport/test_support.h"
#include "writer/ports/seri.h"
#include "writer/ports/socket.h"

namespace quorin::testing {

class LineSink {
 public:
  void Attach(TSerI& port) {
    port.OnLineStr = [this](TSerI*, int32_t p, bool, const std::string& line, int32_t) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      ports_.push_back(p);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  int32_t LastPort() const {
    std::lock_guard lock(mutex_);
    return ports_.empty() ? 0 : ports_.back();
  }
  bool WaitForCount(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return WaitUntil([&] { return Count() >= n; }, timeout);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<int32_t> ports_;
};

// The writer's intake as a port meets it: the lines handed on are stored
// only once the test answers the port's question about them.
class HeldIntake {
 public:
  void Attach(TSerI& port) {
    port.OnLineStr = [this](TSerI*, int32_t, bool, const std::string& line, int32_t) {
      std::lock_guard lock(mutex_);
      pending_.push_back(line);
    };
  }
  TPortContext Context(const std::string& dataDir) {
    TPortContext context = PortContextFor(dataDir);
    context.LinesStoredWhole = 1024;
    context.AfterLinesStored = [this](std::function<void(bool)> done) {
      std::lock_guard lock(mutex_);
      asked_.push_back({std::move(pending_), std::move(done)});
      pending_.clear();
    };
    return context;
  }
  bool WaitAsked(std::size_t n) {
    return testing::WaitUntil([&] {
      std::lock_guard lock(mutex_);
      return asked_.size() >= n;
    });
  }
  // Answers the oldest question.
  void Answer(bool stored) {
    std::function<void(bool)> done;
    {
      std::lock_guard lock(mutex_);
      if (asked_.empty()) return;
      if (stored)
        stored_.insert(stored_.end(), asked_.front().Lines.begin(), asked_.front().Lines.end());
      done = std::move(asked_.front().Done);
      asked_.pop_front();
    }
    done(stored);
  }
  void AnswerAll(bool stored) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (asked_.empty()) return;
      }
      Answer(stored);
    }
  }
  std::vector<std::string> Stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  // Lines handed on since the last question.
  bool WaitPending(std::size_t n) {
    return testing::WaitUntil([&] {
      std::lock_guard lock(mutex_);
      return pending_.size() >= n;
    });
  }

 private:
  struct Question {
    std::vector<std::string> Lines;
    std::function<void(bool)> Done;
  };
  mutable std::mutex mutex_;
  std::vector<std::string> pending_;
  std::deque<Question> asked_;
  std::vector<std::string> stored_;
};

// Waits until the port's status begins with prefix.
inline bool WaitForStatus(const TSerI& port, const std::string& prefix,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return WaitUntil([&] { return port.Status().rfind(prefix, 0) == 0; }, timeout);
}

// socat between two addresses (e.g. "TCP-LISTEN:5000,bind=127.0.0.1" and
// "OPEN:file"), its diagnostics appended to log.
inline std::unique_ptr<ChildProcess> StartSocat(const std::string& left, const std::string& right,
                                                const std::string& log) {
  ChildOptions options;
  options.Program = "socat";
  options.Args = {"-d", "-d", left, right};
  options.StderrFile = log;
  options.AppendStderr = true;
  return std::make_unique<ChildProcess>(options);
}

inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A blocking TCP connection to 127.0.0.1:port; invalid when refused.
inline TFd ConnectLoopback(uint16_t port) {
  TFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = Loopback(port);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.Reset();
  return fd;
}

inline TFd ListenLoopback(uint16_t port) {
  TFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Loopback(port);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd.Get(), 16) != 0)
    fd.Reset();
  return fd;
}

inline bool SendText(const TFd& fd, const std::string& text) {
  return ::send(fd.Get(), text.data(), text.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(text.size());
}

// Reads until want bytes arrived, the peer closed or the deadline passed.
inline std::string ReceiveText(const TFd& fd, std::size_t want,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd.Get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace quorin::testing
