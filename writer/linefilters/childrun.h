// Runs a piece of work in a short-lived child process of this one, so that
// a library that faults on what it is given (a crafted file) can harm only
// the child: the child is forked (not started anew), may use a bounded
// amount of memory and time, and hands its result back through a pipe.
//
// Thread: any; the work runs in the child, which has only the calling
// thread: it must not wait for anything another thread of this process
// holds (it is killed when its time is up).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace quorin {

struct TChildLimits {
  // Wall-clock time from the start until the child must have ended.
  std::chrono::milliseconds Time{10000};
  // Address space the child may take beyond what it starts with.
  std::size_t Memory = std::size_t{512} << 20;
  // Bytes the child may hand back.
  std::size_t Output = std::size_t{64} << 20;
};

// Runs work(fd) in the child; what it writes to fd is collected in output.
// True when the child ended by itself within the limits with work's result
// true; otherwise false with the reason (output then holds what came).
bool RunInChild(const std::function<bool(int fd)>& work, const TChildLimits& limits,
                std::string& output, std::string& errorText);

// Writes all of data to fd (a pipe), taking interruptions in stride.
bool WriteAll(int fd, const std::string& data);

}  // namespace quorin
