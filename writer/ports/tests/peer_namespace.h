// A network namespace of the test's own, joined to this one by a veth pair
// with a link-local /30 between them, for the network ports' tests with a
// peer that is not this machine: it can stop answering, or vanish without a
// word. Needs root and iproute2; removed again when the test ends.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/testsupport/child_process.h"
#include "writer/ports/socket.h"

namespace quorin::testing {

// Runs a program with its arguments; its exit code, -1 when it did not end.
inline int RunProgram(const std::vector<std::string>& args) {
  ChildOptions options;
  options.Program = args[0];
  options.Args.assign(args.begin() + 1, args.end());
  ChildProcess child(options);
  return child.ExitCode(std::chrono::seconds(30));
}

class PeerNamespace {
 public:
  PeerNamespace() {
    const int tag = static_cast<int>(::getpid() % 60000);
    name_ = "qpeer" + std::to_string(tag);
    outer_ = "qpo" + std::to_string(tag);
    inner_ = "qpi" + std::to_string(tag);
    const std::string net = "169.254." + std::to_string(tag % 250 + 1) + ".";
    const int base = (tag / 250 % 63) * 4;
    OuterAddress = net + std::to_string(base + 1);
    InnerAddress = net + std::to_string(base + 2);
    ok_ = RunProgram({"ip", "netns", "add", name_}) == 0;
    ok_ = ok_ &&
          RunProgram({"ip", "link", "add", outer_, "type", "veth", "peer", "name", inner_}) == 0 &&
          RunProgram({"ip", "link", "set", inner_, "netns", name_}) == 0 &&
          RunProgram({"ip", "addr", "add", OuterAddress + "/30", "dev", outer_}) == 0 &&
          RunProgram({"ip", "link", "set", outer_, "up"}) == 0 &&
          InNamespace({"ip", "addr", "add", InnerAddress + "/30", "dev", inner_}) &&
          InNamespace({"ip", "link", "set", "lo", "up"}) && SetInnerUp(true);
  }
  ~PeerNamespace() { Vanish(); }
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  bool Ok() const { return ok_; }
  bool SetInnerUp(bool up) {
    return InNamespace({"ip", "link", "set", inner_, up ? "up" : "down"});
  }
  // A TCP socket that belongs to the namespace (made on a thread that
  // joined it); invalid when it could not be made.
  TFd TcpSocketInside() const {
    int made = -1;
    std::thread([&] {
      const int ns = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0) return;
      if (::setns(ns, CLONE_NEWNET) == 0) made = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::close(ns);
    }).join();
    return TFd(made);
  }
  // The pair and the namespace go, as a peer whose power fails: nothing of
  // it reaches this side any more, and its sockets can send nothing.
  void Vanish() {
    if (gone_) return;
    gone_ = true;
    RunProgram({"ip", "link", "del", outer_});
    RunProgram({"ip", "netns", "del", name_});
  }

  std::string OuterAddress, InnerAddress;

 private:
  bool InNamespace(std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "netns", "exec", name_});
    return RunProgram(args) == 0;
  }
  std::string name_, outer_, inner_;
  bool ok_ = false;
  bool gone_ = false;
};

}  // namespace quorin::testing
