// Channels for the reader tests: a store made by the store library, whose
// records and pointer the test then writes directly, so any ring content
// (times, colour groups, where the newest record lies) is set up in one step.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/files.h"
#include "common/line.h"
#include "common/testsupport/child_process.h"
#include "common/testsupport/test_support.h"
#include "store/quorin.h"
#include "store/store_format.h"

namespace quorin::testing {

// The line a test ring holds at record n: "R<n>", time 1000 + n, colour
// group n % 4, blinking when n % 5 == 0.
inline TQuorLine RingLine(int64_t n) {
  TQuorLine line;
  line.Text = "R" + std::to_string(n);
  line.DateTime = 1000.0 + static_cast<double>(n);
  line.ColorNo = static_cast<uint8_t>(n % 4);
  line.Blink = n % 5 == 0 ? 1 : 0;
  return line;
}

// Creates a store of recordCount records of textLength characters in dir
// (ending in "/"), fills record n with line(n) and sets the newest record.
inline ::testing::AssertionResult MakeChannel(
    const std::string& dir, int textLength, int64_t recordCount, int64_t currentIndex,
    const std::function<TQuorLine(int64_t)>& line = RingLine) {
  {
    TQuorin q;
    q.Setup(1, dir, "Test", 0, 0);
    q.SetDefaults();
    q.SetChannelName("Test");
    q.SetTextLength(textLength);
    q.SetRecordCount(recordCount);
    q.UpdateRecordSize();
    q.CalcFileSize();
    std::string err;
    if (!q.Open(true, false, err)) return ::testing::AssertionFailure() << err;
    q.WaitForFill();
    q.Close();
  }
  const int recordSize = RecordSizeOf(textLength);
  std::string data(static_cast<std::size_t>(recordCount * recordSize), '\0');
  for (int64_t n = 0; n < recordCount; ++n) {
    const TQuorLine l = line(n);
    EncodeRecord(data.data() + n * recordSize, recordSize, l.DateTime, l.Text, l.ColorNo,
                 l.Blink != 0);
  }
  const int fd = ::open((dir + kDatFileName).c_str(), O_WRONLY);
  const bool ok =
      fd >= 0 && ::pwrite(fd, data.data(), data.size(), 0) == static_cast<ssize_t>(data.size());
  if (fd >= 0) ::close(fd);
  if (!ok) return ::testing::AssertionFailure() << "cannot write the records";
  WriteFile(dir + kPekFileName, std::string(reinterpret_cast<const char*>(&currentIndex), 8));
  return ::testing::AssertionSuccess();
}

// A tool not ours run on what the reader wrote: its exit code and output
// (kept in dir's "tool.out").
struct ToolRun {
  int Code = -1;
  std::string Out;
};
inline ToolRun RunTool(const TempDir& dir, const std::string& program,
                       const std::vector<std::string>& args) {
  ChildOptions o;
  o.Program = program;
  o.Args = args;
  o.StdoutFile = dir.File("tool.out");
  ChildProcess p(o);
  ToolRun r;
  r.Code = p.ExitCode(std::chrono::seconds(60));
  r.Out = ReadFile(dir.File("tool.out"));
  return r;
}

// The size of the temporary an export writes beside target (the largest
// when there are several), -1 while there is none.
inline int64_t TemporarySize(const std::string& target) {
  int64_t largest = -1;
  for (const std::string& temp : TempsBeside(target))
    largest = std::max(largest, FileSizeOfName(temp));
  return largest;
}

}  // namespace quorin::testing
