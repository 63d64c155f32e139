// The keepalive a TCP port gives its connections when nothing is set: read
// back from the sockets themselves, an accepted and an outgoing one.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <functional>
#include <string>

#include "writer/ports/tcp/tcpclient.h"
#include "writer/ports/tcp/tcpserver.h"
#include "writer/ports/tests/net_helpers.h"

namespace quorin {
namespace {

// A TCP connection of this process on 127.0.0.1 whose local and peer port
// numbers match; -1 when there is none.
int FindConnection(const std::function<bool(uint16_t local, uint16_t peer)>& match) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        local.sin_family != AF_INET ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
      continue;
    if (match(ntohs(local.sin_port), ntohs(peer.sin_port))) return fd;
  }
  return -1;
}

uint16_t LocalPortOf(int fd) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  return ntohs(local.sin_port);
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  if (::getsockopt(fd, level, name, &value, &len) != 0) return -1;
  return value;
}

TEST(TcpKeepAlive, AcceptedAndOutgoingConnectionsFindADeadPeerWithinTwoMinutes) {
  // A client port connected to a server port: both ends are the ports' own.
  TSerITCPServer server(PortContextFor("/tmp/"));
  server.LocalHost = "127.0.0.1";
  server.LocalPort = testing::FreeLocalPort();
  std::string error;
  server.Open(error);
  ASSERT_TRUE(server.IsOpen()) << server.Status();
  TSerITCPClient client(PortContextFor("/tmp/"));
  client.Host = "127.0.0.1";
  client.Port = server.LocalPort;
  client.Open(error);
  ASSERT_TRUE(client.IsOpen()) << client.Status();
  ASSERT_TRUE(testing::WaitUntil([&] { return server.ConnectionCount() == 1; }));

  const auto listening = static_cast<uint16_t>(server.LocalPort);
  const int outgoing = FindConnection(
      [&](uint16_t local, uint16_t peer) { return peer == listening && local != listening; });
  ASSERT_GE(outgoing, 0);
  const uint16_t from = LocalPortOf(outgoing);
  const int accepted = FindConnection(
      [&](uint16_t local, uint16_t peer) { return local == listening && peer == from; });
  ASSERT_GE(accepted, 0);

  // 60 s idle, then 6 probes 10 s apart: a silent peer is given up after
  // two minutes.
  for (const auto& [name, fd] :
       {std::pair{"accepted", accepted}, std::pair{"outgoing", outgoing}}) {
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1) << name;
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60) << name;
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10) << name;
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 6) << name;
  }
  client.Close();
  server.Close();
}

}  // namespace
}  // namespace quorin
