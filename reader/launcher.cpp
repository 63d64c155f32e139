/*
 * Lets a new start hand over to a reader already running from the same program directory.
 * FindRunningInstance sends the restore message to the handle read from the hand-over file.
 * RegisterInstance writes the own handle there, and UnregisterInstance deletes the file only while
 * it still holds that handle, so another instance that took the file over keeps it.
 */
#include "reader/launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "common/fileio.h"
#include "common/filesystem.h"
#include "common/text.h"

namespace quorin {

namespace {
constexpr int kMaxHandleFileBytes = 90;
}

TLauncher::TLauncher(TitleRegistry& titles, std::string exeDir, const std::string& exeName)
    : titles_(titles), exeDir_(std::move(exeDir)), exeName_(UpperAscii(exeName)) {}

bool TLauncher::FindRunningInstance() {
  otherWindow_ = ReadHandleFile();
  if (otherWindow_ == 0) return false;
  std::string errorText;
  return titles_.SendMessageToWindow(otherWindow_, kWmRestoreInstance, "", errorText);
}

WindowHandle TLauncher::ReadHandleFile() const {
  // Anything but a regular file (a FIFO put there) holds no handle.
  std::string ignored;
  const int fd = OpenRegularFile(DefaultFileSystem(), HandleFileName(), O_RDONLY, ignored);
  if (fd < 0) return 0;
  char bytes[kMaxHandleFileBytes];
  const ssize_t n = ::read(fd, bytes, sizeof bytes);
  ::close(fd);
  if (n <= 0) return 0;
  // Decimal digits only; junk, a sign or a number beyond 63 bits is no handle.
  WindowHandle handle = 0;
  for (ssize_t i = 0; i < n; ++i) {
    // Any byte but a digit, a line end included, means the file holds no handle; RegisterInstance
    // writes the bare digits only.
    if (bytes[i] < '0' || bytes[i] > '9') return 0;
    const int digit = bytes[i] - '0';
    // Stops before handle * 10 + digit would pass INT64_MAX.
    if (handle > (INT64_MAX - digit) / 10) return 0;
    handle = handle * 10 + digit;
  }
  return handle;
}

bool TLauncher::RegisterInstance(WindowHandle ownWindow, std::string& errorText) {
  ownWindow_ = ownWindow;
  return WriteFileAtomic(HandleFileName(), std::to_string(ownWindow), errorText);
}

void TLauncher::UnregisterInstance() {
  if (ownWindow_ != 0 && ReadHandleFile() == ownWindow_) ::unlink(HandleFileName().c_str());
  ownWindow_ = 0;
}

}  // namespace quorin
