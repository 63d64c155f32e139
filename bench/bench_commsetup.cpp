// The pump's pause per apply in communication setup: 20 TCP server ports
// open, one of them rebuilt with changed details, measured from the moment
// the pump is asked to hold until its next full cycle has run (the rebuilt
// port open again). Held between two cycles, as communication setup does,
// against the pump stopped (every port closed) and started again around
// the same change. Both sides apply the same lists and end with every port
// open. Medians of 5 interleaved rounds of 10 applies each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/launcher.h"
#include "common/testsupport/loopback.h"
#include "writer/ports/dataiothread.h"
#include "writer/ports/serimanager.h"
#include "writer/ports/tcp/tcpserver.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorin::TConfigList;
constexpr int kPorts = 20;
constexpr int kRounds = 5;
constexpr int kApplies = 10;
constexpr double kTargetMs = 100.0;

TConfigList Server(int n, int port, int timeout) {
  TConfigList c = {"TCPSERVER", "Port" + std::to_string(n), std::to_string(timeout), "",
                   "13,10",     std::to_string(port)};
  c.resize(15);
  return c;
}

using quorin::bench::Median;

bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace

int main(int, char**) {
  const std::vector<quorin::TPortType> types = quorin::PortTypesWith({quorin::TcpServerPortType()});
  quorin::TPortContext context;
  context.Types = &types;
  quorin::TSerIManager manager(context);
  std::vector<int> ports;
  std::string error;
  for (int i = 0; i < kPorts; ++i) {
    ports.push_back(quorin::testing::FreeLocalPort());
    manager.AddChannel(Server(i, ports.back(), 0), error);
  }
  if (!error.empty()) {
    std::fprintf(stderr, "bench_commsetup: %s\n", error.c_str());
    return 1;
  }
  manager.Renumber();
  std::unique_ptr<quorin::TDataIOThread> pump = quorin::TDataIOThread::Start(manager);
  int timeout = 1;
  bool sameWork = true;

  // One apply: the rebuilt port's list, then every port open again.
  const auto apply = [&] {
    std::string e;
    manager.ApplyChannelEdit(0, Server(0, ports[0], ++timeout), e);
    manager.Renumber();
  };
  const auto check = [&] {
    sameWork = sameWork && quorin::ConfigLine(*manager.Configs(0), 3) == std::to_string(timeout) &&
               manager.OpenCount() == kPorts;
  };
  const auto held = [&] {
    const auto start = Clock::now();
    pump->Pause();
    apply();
    const uint64_t before = pump->CycleCount();
    pump->Resume();
    WaitFor([&] { return pump->CycleCount() > before; });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    check();
    return ms;
  };
  const auto stopped = [&] {
    const auto start = Clock::now();
    pump->Stop();
    pump.reset();
    apply();
    pump = quorin::TDataIOThread::Start(manager);
    WaitFor([&] { return pump->CycleCount() > 0; });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    check();
    return ms;
  };

  WaitFor([&] { return manager.OpenCount() == kPorts; });
  std::vector<double> heldRounds, stoppedRounds;
  for (int r = 0; r < kRounds; ++r) {
    std::vector<double> h, s;
    for (int i = 0; i < kApplies; ++i) {
      h.push_back(held());
      s.push_back(stopped());
    }
    heldRounds.push_back(Median(h));
    stoppedRounds.push_back(Median(s));
    std::printf("round %d: held %.2f ms, stopped and started %.2f ms\n", r + 1, heldRounds.back(),
                stoppedRounds.back());
  }
  pump->Stop();
  const double heldMs = Median(heldRounds);
  const double stoppedMs = Median(stoppedRounds);
  std::printf(
      "bench_commsetup: pump pause per apply, %d TCP server ports: held %.2f ms, stopped and "
      "started %.2f ms (median of %d rounds), target <= %.0f ms: %s; same work: %s\n",
      kPorts, heldMs, stoppedMs, kRounds, kTargetMs, heldMs <= kTargetMs ? "met" : "MISSED",
      sameWork ? "yes" : "NO");
  return sameWork && heldMs <= kTargetMs ? 0 : 1;
}
