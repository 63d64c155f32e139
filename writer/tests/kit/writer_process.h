// The writer and its store as the tests of whole programs meet them: the
// built writer run as a real process in a channel directory, the waits for
// its start-up, a channel prepared with a serial port, and the channel's
// store followed read-only beside it. The reader's and the relay's tests
// reuse them.
//
// Thread: the test's thread only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/testsupport/child_process.h"
#include "common/testsupport/test_support.h"
#include "store/quorin.h"

namespace quorin::testing {

// The built writer run in a channel directory that holds a symlink to it:
// offscreen, every message box answered, its title registry inside the
// channel, standard error kept in a file of the channel. Killed and reaped
// when the test ends.
class WriterProcess {
 public:
  WriterProcess(const std::string& channelDir, const std::vector<std::string>& args,
                const std::string& stderrName = "stderr.txt");

  bool Started() const { return process_.Started(); }
  void Signal(int signo) { process_.Kill(signo); }
  // The exit code once the process ended within the timeout; -1 for a
  // death by signal.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return process_.WaitExit(timeout);
  }

 private:
  ChildProcess process_;
};

// Modification time of a file in nanoseconds; -1 when it does not exist.
int64_t ModifiedNs(const std::string& path);

// Start-up ends with the full document written.
bool WaitStarted(const TempDir& dir);
// A start-up ends with its save: true once QUORIN.XML was written again after
// the modification time `before`.
bool WaitStartedAgain(const TempDir& dir, int64_t before);

// A channel whose writer has created its store once and whose QUORIN.XML
// then got the ports of portsXml (the children "Serial1", ... of the Serial
// element, in format 2).
::testing::AssertionResult PreparePortChannel(const TempDir& dir, const std::string& portsXml);

// A prepared channel with one serial port, "Pty" on COM<comNo> at 9600 8N1, lines ending in
// CR LF. The test links <channel>/dev/COM<comNo> to its pseudo-terminal.
::testing::AssertionResult PrepareSerialChannel(const TempDir& dir, int comNo);

// A prepared channel with one text-file port, "Drop", that reads the files
// dropped into <channel>/drop/ (made here) in blocks of blockSize bytes
// with blockDelayMs between them, searches every intervalMs and deletes
// what it read.
::testing::AssertionResult PrepareDropChannel(const TempDir& dir, int blockSize, int intervalMs,
                                              int blockDelayMs = 0);

// The channel's store opened read-only beside the running writer; Follow
// collects the records appended since: their texts, colour groups and bits.
class StoreFollower {
 public:
  explicit StoreFollower(const std::string& channelDir);
  bool Open(std::string& errorText) { return reader_.Open(false, true, errorText); }
  // Follows the store until done holds; false when the timeout passed first.
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // True once at least n lines were collected within the timeout.
  bool WaitForLines(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Index of the first collected line with that text; -1 when none has it.
  int Find(const std::string& text) const;
  std::vector<std::string> Lines;
  // Beside each of Lines: its colour group and its bits.
  std::vector<int> ColorNos;
  std::vector<int> Bits;

 private:
  TQuorin reader_;
};

}  // namespace quorin::testing
