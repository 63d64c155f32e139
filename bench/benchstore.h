// A new store of the default line length for a benchmark, created and filled
// with its empty lines, ready for lines to be added.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "store/quorin.h"

namespace quorin::bench {

// Creates the store of records lines in dir (ending in "/"); false, said on
// standard error, when it cannot.
inline bool OpenNewStore(TQuorin& store, const std::string& dir, int64_t records) {
  std::filesystem::create_directories(dir);
  store.Setup(1, dir, "", 0, 0);
  store.SetDefaults();
  store.SetRecordCount(records);
  store.UpdateRecordSize();
  store.CalcFileSize();
  std::string err;
  if (!store.Open(true, false, err)) {
    std::fprintf(stderr, "create failed: %s\n", err.c_str());
    return false;
  }
  store.WaitForFill();
  return true;
}

}  // namespace quorin::bench
