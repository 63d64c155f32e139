// Base of the ports that run a worker thread of their own between Open and
// Close (TCP server, UDP, ping, status): opening makes the worker, which may
// refuse with a status text (the next open-all tries again), and starts it;
// the port is open exactly while its worker runs. Closing stops and frees
// the worker.
//
// TPollWorker: a worker that sleeps in poll() beside a wake-up descriptor,
// so Stop ends its sleep at once.
//
// Threads: Open and Close on the pump thread (or the user-interface thread
// while the pump is stopped); the worker delivers lines on its own thread.
// Status and counters from any thread.
#pragma once

#include <memory>
#include <string>

#include "common/basethread.h"
#include "writer/ports/seri.h"
#include "writer/ports/socket.h"

namespace quorin {

class TPollWorker : public TBaseThread {
 public:
  explicit TPollWorker(std::string name) : TBaseThread(std::move(name)) {}
  // Every subclass calls it first in its destructor, before its members go.
  void Stop() {
    TerminateAndWake();
    Wake.Signal();
    WaitFor();
  }

  TWakeFd Wake;
};

class TSerIThreaded : public TSerI {
 public:
  using TSerI::TSerI;

  bool DoOpen(std::string& errorText) override;
  void Close() override;

 protected:
  // Every subclass calls it in its destructor, while its members still live.
  void StopWorker() { worker_.reset(); }
  // A worker ready to start; null when the port cannot open, its status
  // then saying why.
  virtual std::unique_ptr<TBaseThread> MakeWorker() = 0;
  virtual std::string OpenedStatus() const { return "Opened"; }
  virtual std::string ClosedStatus() const { return "Inactive"; }
  // The running worker, or null.
  TBaseThread* Worker() const { return worker_.get(); }

 private:
  std::unique_ptr<TBaseThread> worker_;
};

}  // namespace quorin
