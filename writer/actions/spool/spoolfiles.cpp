/*
 * Helpers that both spools share: a seeded random source, per-colour-group counters and send
 * times, the cut of a line to a window of characters, the count of waiting files, and the writing
 * of a spool file that never replaces an existing one. SpoolSms uses them in this order:
 * IncCounter, IntervalElapsed, CutSpoolText, EnsureSpoolDir, CountSpoolFiles, then
 * WriteSpoolFileExclusive. TSpoolRates keeps one entry for each of the 256 possible uint8_t group
 * numbers, so indexing by colour number can never go out of range.
 */
#include "writer/actions/spool/spoolfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "common/fileio.h"
#include "common/mailspool.h"

namespace quorin {

std::function<uint32_t(uint32_t)> SystemSpoolRandom() {
  // The engine is held by a shared_ptr, so every copy of the returned function draws from one
  // sequence instead of repeating a copied engine state.
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine](uint32_t bound) {
    // A bound of 0 returns 0 instead of building a distribution with an empty range; a bound of
    // 99999 gives 0..99998.
    return bound == 0 ? 0u : std::uniform_int_distribution<uint32_t>(0, bound - 1)(*engine);
  };
}

void TSpoolRates::IncCounter(uint8_t colorNo) {
  int32_t& c = rates_[colorNo].Counter;
  // Saturates at kMaxCounter, so a group that is held back for a very long time cannot overflow
  // its counter.
  if (c < kMaxCounter) ++c;
}

bool TSpoolRates::IntervalElapsed(uint8_t colorNo, int32_t minutes, bool orEqual,
                                  SpoolMonotonicTime now) {
  const TSpoolRate& r = rates_[colorNo];
  // A group that has never been sent always passes.
  if (!r.LastSent) return true;
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - *r.LastSent).count();
  // Widened to 64 bits before multiplying, so large minute values cannot overflow; 5 minutes gives
  // 300000 ms.
  const int64_t interval = int64_t{minutes} * 60000;
  return orEqual ? elapsed >= interval : elapsed > interval;
}

std::string CutSpoolText(std::string_view message, int32_t cutFrom, int32_t cutTo) {
  // A start of 255 is reset as well, so the window always begins at index 0..253. Examples on
  // "ABCDEFGHIJ": (3,5) gives "CDE", (255,3) becomes (1,3) and gives "ABC", (1,0) becomes (1,1)
  // and gives "A", and (1,300) becomes (1,255) and gives the whole line.
  if (cutFrom < 1 || cutFrom >= 255) cutFrom = 1;
  if (cutTo < cutFrom) cutTo = cutFrom;
  if (cutTo > 255) cutTo = 255;
  const size_t from = static_cast<size_t>(cutFrom - 1);
  // A start past the end gives an empty string, which SpoolSms treats as nothing to write.
  if (from >= message.size()) return {};
  return std::string(message.substr(from, static_cast<size_t>(cutTo - cutFrom + 1)));
}

int CountSpoolFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  // A missing directory counts as empty. Any other open failure reports the limit, so the caller
  // spools nothing.
  if (!d) return errno == ENOENT ? 0 : mailspool::kMaxWaitingFiles;
  int count = 0;
  while (const dirent* e = ::readdir(d)) {
    if (mailspool::IsHiddenName(e->d_name)) continue;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW keeps symlinks from counting, and S_ISREG leaves out subdirectories;
    // hidden names, which include the write temporaries, were skipped above.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ++count;
  }
  ::closedir(d);
  return count;
}

bool EnsureSpoolDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return true;
  return false;
}

bool WriteSpoolFileExclusive(const std::string& dir,
                             const std::function<std::string(int attempt)>& nameFor,
                             std::string_view data, std::string& path, std::string& errorText) {
  // Each attempt asks nameFor for a new name, so 20 taken names in a row give up.
  constexpr int kAttempts = 20;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string target = dir + nameFor(attempt);
    bool exists = false;
    if (WriteNewFileAtomic(target, data, exists, errorText, DefaultFileSystem(),
                           mailspool::kSpoolTempTag)) {
      path = target;
      return true;
    }
    // Only a taken name leads to another attempt; any other failure returns at once, with
    // errorText as WriteNewFileAtomic left it.
    if (!exists) return false;
  }
  return false;
}

}  // namespace quorin
