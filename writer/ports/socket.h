// Small pieces the network ports share: an owned descriptor that is closed
// exactly once, a wake-up descriptor for threads that sleep in poll(), the
// IPv4 address of a host, and sends that never raise SIGPIPE.
//
// Threads: a TFd belongs to one thread at a time; TWakeFd::Signal may be
// called from any thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace quorin {

class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() { Reset(); }
  TFd(TFd&& other) noexcept : fd_(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept;
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  // Closes the descriptor (once) and takes fd in its place; false when
  // close() reported an error.
  bool Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// An eventfd: Signal makes it readable until Drain.
class TWakeFd {
 public:
  TWakeFd();
  int Fd() const { return fd_.Get(); }
  void Signal() const;
  void Drain() const;

 private:
  TFd fd_;
};

// The IPv4 address of host (a dotted address or a name) and port. An empty
// host is every local address. False with a text when the host has none.
bool ResolveIPv4(const std::string& host, uint16_t port, sockaddr_in& address, std::string& why);

// The system's text for an errno value.
std::string ErrnoText(int error);

// "a.b.c.d:port" of an address.
std::string AddressText(const sockaddr_in& address);

// One send without waiting and without SIGPIPE: the bytes taken (0 when the
// socket takes none now), or -1 with errno set when the connection failed.
int64_t SendSome(int fd, const char* data, std::size_t len);

// Open descriptors of this process (for tests that look for leaks).
int CountOpenFds();

}  // namespace quorin
