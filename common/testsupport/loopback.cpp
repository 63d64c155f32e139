/*
 * Holds the out-of-line parts of the loopback helpers: entering a private network namespace, and
 * the ConnectionRecorder. The recorder's heap State owns the listening socket, a stop pipe and one
 * thread that accepts and reads connections. The destructor writes to the pipe, which wakes
 * whichever poll the thread is in, and joins the thread before closing any descriptor.
 */
#include "common/testsupport/loopback.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace quorin::testing {

bool EnterPrivateNetwork(std::string& why) {
  if (::unshare(CLONE_NEWNET) != 0) {
    why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // A new network namespace starts with its loopback down. The comma expression sets the flags
  // only after reading them succeeded, then writes them back. errno then names whichever call
  // failed.
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                  (ifr.ifr_flags |= IFF_UP | IFF_RUNNING, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (!up) why = std::string("loopback not brought up: ") + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return up;
}

struct ConnectionRecorder::State {
  int listenFd = -1;
  int stopPipe[2] = {-1, -1};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> items;

  // Reads one connection to its end; false when the recorder is stopping.
  bool Record(int conn) {
    std::string item;
    char buf[4096];
    for (;;) {
      // Polling the stop pipe beside the connection lets a stop end a connection that never
      // closes. A failed poll is simply retried.
      pollfd fds[2] = {{conn, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return false;
      const ssize_t n = ::read(conn, buf, sizeof buf);
      // End of stream or a read error closes the item. The item is kept even when it is empty.
      if (n <= 0) break;
      item.append(buf, static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> lock(mutex);
    items.push_back(std::move(item));
    return true;
  }

  void Run() {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      const int conn = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // Connections are handled one at a time. Others wait in the listen backlog of 16 until the
      // current one ends.
      const bool goOn = Record(conn);
      ::close(conn);
      if (!goOn) return;
    }
  }
};

ConnectionRecorder::ConnectionRecorder() : state_(new State) {
  State& s = *state_;
  s.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Port 0 is left in addr, so bind lets the kernel choose a port and getsockname reads the chosen
  // one back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(s.listenFd, 16);
  (void)!::pipe2(s.stopPipe, O_CLOEXEC);
  s.thread = std::thread([&s] { s.Run(); });
}

ConnectionRecorder::~ConnectionRecorder() {
  State& s = *state_;
  (void)!::write(s.stopPipe[1], "x", 1);
  s.thread.join();
  ::close(s.listenFd);
  ::close(s.stopPipe[0]);
  ::close(s.stopPipe[1]);
  delete state_;
}

std::vector<std::string> ConnectionRecorder::Items() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->items;
}

}  // namespace quorin::testing
