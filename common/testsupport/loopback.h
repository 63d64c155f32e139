// Loopback helpers for tests that talk to peers on 127.0.0.1: a free port,
// a check that something listens, a private network whose loopback is the
// test's own, and a recorder that keeps what each connection sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quorin::testing {

// A port on 127.0.0.1 that was free a moment ago.
inline int FreeLocalPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Moves this process into a network namespace of its own with its loopback
// up; false with the reason when that cannot be had.
bool EnterPrivateNetwork(std::string& why);

inline bool AcceptsConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Accepts connections on a free loopback port, one after the other, and
// keeps the bytes of each connection that ended as one item (a print job, a
// request). Its thread ends with the object.
class ConnectionRecorder {
 public:
  ConnectionRecorder();
  ~ConnectionRecorder();
  ConnectionRecorder(const ConnectionRecorder&) = delete;
  ConnectionRecorder& operator=(const ConnectionRecorder&) = delete;
  int Port() const { return port_; }
  // What the connections that ended so far sent, oldest first. Any thread.
  std::vector<std::string> Items() const;

 private:
  struct State;
  State* state_;
  int port_ = 0;
};

}  // namespace quorin::testing
