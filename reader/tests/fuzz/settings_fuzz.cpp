// Any bytes as the reader's settings document: opening a channel with it
// never crashes; it either fails with a message or yields values in range,
// and a document it accepted is accepted again after saving.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "reader/readersettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char dir[] = "/tmp/quorin-settings-fuzz-XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  const std::string path = std::string(dir) + "/quorread.json";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  quorin::TReaderSettingsStore store(path);
  quorin::TReaderSettings current, initial;
  bool existed = false;
  std::string err;
  if (store.LoadReaderSettings("Chan", "/chan/a/", current, initial, existed, err)) {
    if (current.CharSet < 0 || current.CharSet > 255 || current.UpDownTimerInterval < 1 ||
        current.UpDownTimerInterval > 1000 || current.FontSize < 1)
      std::abort();
    quorin::TReaderSettings again;
    if (!store.LoadReaderSettings("Chan", "/chan/a/", again, initial, existed, err) || !existed ||
        !(again == current))
      std::abort();
  } else if (err.empty()) {
    std::abort();
  }
  std::filesystem::remove_all(dir);
  return 0;
}
