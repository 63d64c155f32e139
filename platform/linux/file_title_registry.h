// The title registry over a per-user directory. Each registered window is a
// file "<handle>.win" holding its title and the path of the local socket of
// the program that owns it; the owner keeps an exclusive lock on the file
// while it lives, so a file that can be locked belongs to a program that has
// ended, and lookups remove it. Messages travel over the owner's socket and
// are acknowledged once the owner has read them. Lookups that find no
// registration search the windows of an optional window lister next.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "common/thread_annotations.h"
#include "platform/titleregistry.h"
#include "platform/windowlister.h"

class QLocalServer;

namespace quorin {

// Threads as for TitleRegistry.
class FileTitleRegistry : public TitleRegistry {
 public:
  // directory ends in "/"; it is created (mode 0700) when first needed.
  // Without a lister, only registered windows are found.
  explicit FileTitleRegistry(std::string directory,
                             std::unique_ptr<WindowLister> windows = nullptr);
  ~FileTitleRegistry() override;
  FileTitleRegistry(const FileTitleRegistry&) = delete;
  FileTitleRegistry& operator=(const FileTitleRegistry&) = delete;

  WindowHandle FindWindowByTitle(std::string_view text) override;
  bool SendMessageToWindow(WindowHandle window, uint32_t message, std::string_view text,
                           std::string& errorText) override;
  WindowHandle RegisterWindow(std::string_view title, WindowMessageHandler handler,
                              std::string& errorText) override;
  bool SetWindowTitle(WindowHandle window, std::string_view title, std::string& errorText) override;
  void UnregisterWindow(WindowHandle window) override;

  const std::string& Directory() const { return directory_; }

 private:
  struct Registration {
    int fd = -1;  // holds the lock that marks the registration live
    WindowMessageHandler handler;
  };

  bool EnsureDirectory(std::string& errorText);
  bool EnsureServer(std::string& errorText);
  // A locked file with the registration's content under a hidden name.
  int CreateLockedFile(const std::string& path, std::string_view title, std::string& errorText);
  void Deliver(WindowHandle window, uint32_t message, std::string text);
  std::string FileOf(WindowHandle window) const;

  const std::string directory_;
  const std::unique_ptr<WindowLister> windows_;
  TMutex mutex_;
  std::map<WindowHandle, Registration> registrations_ GUARDED_BY(mutex_);
  std::unique_ptr<QLocalServer> server_;  // created and used on the UI thread
  std::string socketPath_;                // set once with server_
  uint64_t tempCounter_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quorin
