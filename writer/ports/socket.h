// Small pieces the network ports share: an owned descriptor that is closed
// exactly once, a wake-up descriptor for threads that sleep in poll(), the
// IPv4 address of a host, with or without a bound on the wait for its
// name's lookup, and sends that never raise SIGPIPE.
//
// Threads: a TFd belongs to one thread at a time; TWakeFd::Signal may be
// called from any thread.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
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
// A name is looked up by the calling thread, for as long as the system's
// resolver takes.
bool ResolveIPv4(const std::string& host, uint16_t port, sockaddr_in& address, std::string& why);

// What TNameResolver::Resolve says when a name's lookup did not end in time.
inline constexpr const char* kNameLookupTimedOut = "name lookup timed out";

// ResolveIPv4 for threads that must not wait on the system's resolver for
// long: a dotted address or an empty host takes no lookup, a name is looked
// up on a thread of its own and waited for no longer than the caller says.
// A lookup that runs out of time goes on by itself; the next Resolve of the
// same host waits for that one again rather than start another, and takes
// its answer when it has come. The lookup's state is shared with its thread,
// so whichever lets go of it last frees it.
//
// Threads: one user thread at a time.
class TNameResolver {
 public:
  // False with kNameLookupTimedOut when the name's lookup has not ended
  // within wait.
  bool Resolve(const std::string& host, uint16_t port, std::chrono::milliseconds wait,
               sockaddr_in& address, std::string& why);

 private:
  struct TLookup;
  std::shared_ptr<TLookup> lookup_;  // the lookup of the last name asked for, while unanswered
};

// The system's text for an errno value.
std::string ErrnoText(int error);

// "a.b.c.d:port" of an address.
std::string AddressText(const sockaddr_in& address);

// How soon a connection whose peer went away without a word (power lost,
// its network gone) is found dead: probes go after Idle without traffic,
// then every Interval, and Count unanswered ones end the connection. The
// defaults find such a peer within two minutes.
struct TKeepAlive {
  std::chrono::seconds Idle{60};
  std::chrono::seconds Interval{10};
  int Count = 6;
};

// Turns keepalive on for a TCP socket; false with errno set when refused.
bool EnableKeepAlive(int fd, const TKeepAlive& keepAlive);

// One send without waiting and without SIGPIPE: the bytes taken (0 when the
// socket takes none now), or -1 with errno set when the connection failed.
int64_t SendSome(int fd, const char* data, std::size_t len);

// Open descriptors of this process (for tests that look for leaks).
int CountOpenFds();

}  // namespace quorin
