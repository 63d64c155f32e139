/*
 * Small POSIX helpers for the socket ports: an owning descriptor, an eventfd wake-up signal, IPv4
 * resolution, error and address text, TCP keep-alive, a non-blocking send and a count of open
 * descriptors. ResolveIPv4 accepts a dotted address or an empty host at once and otherwise blocks
 * in getaddrinfo. TNameResolver runs that lookup on a detached thread and waits only until a
 * deadline. It keeps an unfinished lookup so that a later Resolve for the same host picks up its
 * answer instead of starting again. The lookup state is shared through a shared_ptr so the thread
 * can outlive the resolver.
 */
#include "writer/ports/socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/basethread.h"
#include "common/thread_annotations.h"

namespace quorin {

TFd& TFd::operator=(TFd&& other) noexcept {
  // The current descriptor is closed and other's is taken over, leaving other at -1.
  if (this != &other) Reset(other.Release());
  return *this;
}

// Gives up ownership without closing; the caller must then close the returned descriptor.
int TFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool TFd::Reset(int fd) {
  bool ok = true;
  // Returns false only when closing the previous descriptor fails; the new one is stored either
  // way.
  if (fd_ >= 0) ok = ::close(fd_) == 0;
  fd_ = fd;
  return ok;
}

// Non-blocking, so Signal does not block on a full counter and Drain returns at once when nothing
// was signalled.
TWakeFd::TWakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void TWakeFd::Signal() const {
  const uint64_t one = 1;
  // Each write adds 1 to the counter; one read in Drain returns the total and resets it to zero,
  // however many signals came.
  [[maybe_unused]] const ssize_t n = ::write(fd_.Get(), &one, sizeof one);
}

void TWakeFd::Drain() const {
  uint64_t value = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd_.Get(), &value, sizeof value);
}

namespace {

sockaddr_in SocketAddress(in_addr host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr = host;
  return address;
}

// The address of an empty host (every local address) or a dotted one,
// without a lookup; false for a name.
bool NumericIPv4(const std::string& host, in_addr& address) {
  if (host.empty()) {
    address.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// The system's lookup of a name, as long as it takes.
bool LookUpIPv4(const std::string& host, in_addr& address, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    // EAI_SYSTEM puts the reason in errno; other codes have a text of their own.
    why = rc == EAI_SYSTEM ? ErrnoText(errno) : std::string(::gai_strerror(rc));
    if (found) ::freeaddrinfo(found);
    return false;
  }
  // Only the first result is used; AF_INET in the hints makes ai_addr a sockaddr_in.
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

}  // namespace

bool ResolveIPv4(const std::string& host, uint16_t port, sockaddr_in& address, std::string& why) {
  in_addr found{};
  const bool ok = NumericIPv4(host, found) || LookUpIPv4(host, found, why);
  // On failure the address still carries the port, with host 0.0.0.0.
  address = SocketAddress(ok ? found : in_addr{}, port);
  return ok;
}

struct TNameResolver::TLookup {
  explicit TLookup(std::string host) : Host(std::move(host)) {}
  const std::string Host;
  TMutex Mutex;
  std::condition_variable_any Ended;
  bool Done GUARDED_BY(Mutex) = false;
  bool Found GUARDED_BY(Mutex) = false;
  in_addr Address GUARDED_BY(Mutex){};
  std::string Why GUARDED_BY(Mutex);
};

bool TNameResolver::Resolve(const std::string& host, uint16_t port, std::chrono::milliseconds wait,
                            sockaddr_in& address, std::string& why) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  address = SocketAddress(in_addr{}, port);
  if (NumericIPv4(host, address.sin_addr)) return true;
  // A lookup of another name is left to end by itself.
  if (lookup_ && lookup_->Host != host) lookup_.reset();
  if (!lookup_) {
    auto lookup = std::make_shared<TLookup>(host);
    try {
      // The thread holds its own reference, so the lookup state lives until the thread ends even
      // if lookup_ is reset or replaced.
      std::thread([lookup] {
        NameThreadForDebugger("NameLookup");
        in_addr answer{};
        std::string failure;
        const bool ok = LookUpIPv4(lookup->Host, answer, failure);
        {
          TMutexLock lock(lookup->Mutex);
          lookup->Done = true;
          lookup->Found = ok;
          lookup->Address = answer;
          lookup->Why = std::move(failure);
        }
        lookup->Ended.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      why = e.what();
      return false;
    }
    lookup_ = std::move(lookup);
  }
  bool found = false;
  {
    TLookup& lookup = *lookup_;
    TMutexLock lock(lookup.Mutex);
    while (!lookup.Done)
      if (lookup.Ended.wait_until(lookup.Mutex, deadline) == std::cv_status::timeout) break;
    // A lookup still running stays in lookup_, so the next Resolve for the same host waits on it
    // again.
    if (!lookup.Done) {
      why = kNameLookupTimedOut;
      return false;
    }
    found = lookup.Found;
    address.sin_addr = lookup.Address;
    if (!found) why = lookup.Why;
  }
  // An ended lookup is not kept: the next Resolve asks again.
  lookup_.reset();
  return found;
}

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU form of strerror_r returns a pointer to the text, which may be buffer or a static
  // string.
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

bool EnableKeepAlive(int fd, const TKeepAlive& keepAlive) {
  const int on = 1;
  const int idle = static_cast<int>(keepAlive.Idle.count());
  const int interval = static_cast<int>(keepAlive.Interval.count());
  // The options are set in order, and the first failure stops the chain, leaving earlier ones set.
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepAlive.Count, sizeof keepAlive.Count) == 0;
}

int64_t SendSome(int fd, const char* data, std::size_t len) {
  for (;;) {
    // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; MSG_DONTWAIT returns 0 on a full
    // buffer instead of blocking, so 0 means try later and -1 a real error.
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

int CountOpenFds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int n = 0;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n - 1;  // the directory's own descriptor
}

}  // namespace quorin
