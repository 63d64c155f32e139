// Runs a program of ours in a short-lived child process, so that a library
// that faults on what it is given (a crafted file) can harm only the child:
// the child may use a bounded amount of memory and time, and hands its
// result back on its standard output.
//
// The child is a program started anew, not a copy of this process: a fork
// of a process with threads may hold locks (of the C library's loader and
// character-set converters, of Qt, of ours) that no thread of the copy will
// ever release, so between fork and exec only async-signal-safe calls run.
//
// Thread: any.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quorin {

struct TChildLimits {
  // Wall-clock time from the start until the child must have ended.
  std::chrono::milliseconds Time{10000};
  // Address space the child may take beyond what it starts with; the child
  // program applies it itself through LimitOwnMemory (a sanitizer build
  // reserves more address space at its start than any fixed bound allows).
  std::size_t Memory = std::size_t{512} << 20;
  // Bytes the child may hand back.
  std::size_t Output = std::size_t{64} << 20;
};

// Starts argv[0] with argv (standard input the file open as input, or
// /dev/null when it is -1; standard output a pipe to us; standard error
// shared) and collects what it writes in output.
// True when the child ended by itself with exit code 0 within the limits;
// otherwise false with the reason (output then holds what came). The child
// is reaped on every path.
bool RunProgramInChild(const std::vector<std::string>& argv, const TChildLimits& limits,
                       std::string& output, std::string& errorText, int input = -1);

// In the child program: limits its address space to what it holds now plus
// bytes (nothing when /proc cannot tell what it holds).
void LimitOwnMemory(std::size_t bytes);

// Writes all of data to fd (a pipe), taking interruptions in stride.
bool WriteAll(int fd, const std::string& data);

}  // namespace quorin
