// A second process for the store tests. Usage:
//   store_writer_helper DIR hold           open as writer, say OPEN, wait for stdin to close
//   store_writer_helper DIR append COUNT [FROM]
//                                          open as writer, append test lines FROM (default 0)
//                                          to FROM+COUNT-1, say DONE
//   store_writer_helper DIR flood [run]    open as writer, say OPEN, append until killed;
//                                          with run, in held runs of 100 records
//   store_writer_helper DIR create LIMIT   create a default store with files limited to LIMIT bytes
// A failure prints "ERROR " and the store's text, and exits with 1.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "store/quorin.h"
#include "store/tests/helpers/test_records.h"

namespace {

int Fail(const std::string& text) {
  std::printf("ERROR %s\n", text.c_str());
  std::fflush(stdout);
  return 1;
}

void Say(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

bool Append(quorin::TQuorin& store, int64_t seq) {
  const quorin::TQuorLine line = quorin::testing::TestLine(seq);
  return store.AddLine(line.Text, line.ColorNo, line.DateTime, line.Blink);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: store_writer_helper DIR hold|append N|flood|create LIMIT");
  const std::string mode = argv[2];
  quorin::TQuorin store;
  store.Setup(1, argv[1], "", 0, 0);
  std::string errorText;

  if (mode == "create") {
    if (argc < 4) return Fail("create needs a size limit");
    // Writes past the limit fail with EFBIG instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = std::strtoull(argv[3], nullptr, 10);
    setrlimit(RLIMIT_FSIZE, &limit);
    store.SetDefaults();
    store.UpdateRecordSize();
    store.CalcFileSize();
    if (!store.Open(true, false, errorText)) return Fail(errorText);
    Say("OPEN");
    return 0;
  }

  if (!store.Open(false, false, errorText)) return Fail(errorText);
  if (mode == "hold") {
    Say("OPEN");
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    store.Close();
    return 0;
  }
  if (mode == "append" && argc >= 4) {
    const int64_t count = std::strtoll(argv[3], nullptr, 10);
    const int64_t from = argc >= 5 ? std::strtoll(argv[4], nullptr, 10) : 0;
    for (int64_t seq = from; seq < from + count; ++seq) {
      if (!Append(store, seq)) return Fail("append failed at " + std::to_string(seq));
      // Short pauses keep the writer running alongside the reader.
      if (seq % 64 == 63) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    store.Close();
    Say("DONE");
    return 0;
  }
  if (mode == "flood") {
    const bool runs = argc >= 4 && std::strcmp(argv[3], "run") == 0;
    for (int64_t seq = 0;; ++seq) {
      const quorin::TQuorLine line = quorin::testing::TestLine(seq);
      const bool added =
          runs ? store.AddLineToRun(line.Text, line.ColorNo, line.DateTime, line.Blink) &&
                     (seq % 100 != 99 || store.FlushRun())
               : Append(store, seq);
      if (!added) return Fail("append failed at " + std::to_string(seq));
      if (seq == 0) Say("OPEN");
    }
  }
  return Fail("unknown mode " + mode);
}
