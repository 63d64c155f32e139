/*
 * Checks that IsTcpPortFree reports a loopback port as taken while a socket listens on it and as
 * free once that socket is closed.
 */
#include "platform/system.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace quorin {
namespace {

TEST(System, IsTcpPortFree) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is left at zero by the value-initialisation, so the kernel picks a free port;
  // getsockname then reads which port it chose.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof address;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len), 0);
  const uint16_t port = ntohs(address.sin_port);

  EXPECT_FALSE(IsTcpPortFree(port));
  ::close(fd);
  EXPECT_TRUE(IsTcpPortFree(port));
}

}  // namespace
}  // namespace quorin
