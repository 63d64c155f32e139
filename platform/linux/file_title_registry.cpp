/*
 * Keeps a per-user directory of window registrations and a local socket server, so programs can
 * find each other's windows by title and send them messages. RegisterWindow first makes sure the
 * directory and the server exist. It writes a locked hidden file and links it to "<handle>.win",
 * and SetWindowTitle swaps in a new locked file by rename. The lock fds in registrations_ mark the
 * entries live. Lookups remove files whose lock they can take. SendMessageToWindow connects to the
 * socket named in the target's file and waits for a one-byte acknowledgement, which the server
 * writes before queueing Deliver.
 */
#include "platform/linux/file_title_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#include "common/fileio.h"
#include "common/text.h"

namespace quorin {
namespace {

constexpr std::string_view kHeaderLine = "quorin-window 1";
constexpr std::size_t kTitleChars = 199;  // only this much of a title is compared
constexpr std::size_t kMaxFileSize = 65536;
// Checked on both ends: the sender refuses longer text, and the receiver aborts a connection whose
// header announces more than 1 MiB.
constexpr uint32_t kMaxMessageText = 1u << 20;
constexpr int kMessageHeaderSize = 16;  // handle (8), message (4), text length (4), little endian
constexpr int kSendTimeoutSeconds = 2;
// A hidden temporary left unlocked this long was left behind by a crash.
constexpr std::time_t kOrphanAgeSeconds = 60;

// Fields parsed from a registration file; a field stays empty when the file has no line for it.
struct RegistrationContent {
  std::string title;
  std::string socket;
};

// The generator is per thread, so no lock is needed; its seed takes 64 bits from two random_device
// draws. The loop repeats only on zero, which callers use to mean no window.
WindowHandle NewHandle() {
  thread_local std::mt19937_64 random{std::random_device{}() ^
                                      (static_cast<uint64_t>(std::random_device{}()) << 32)};
  for (;;) {
    // 53 bits, so a handle survives any number format it is written in.
    const auto h = static_cast<WindowHandle>(random() & ((uint64_t{1} << 53) - 1));
    if (h != 0) return h;
  }
}

// Handles have 53 bits, at most 16 digits; longer names are not ours.
constexpr std::size_t kMaxHandleDigits = 16;

// Accepts 1 to 16 decimal digits followed by ".win", so "12345.win" gives 12345. "0.win",
// "12a.win" and ".win" alone are rejected.
bool ParseHandle(const std::string& name, WindowHandle& handle) {
  if (name.size() < 5 || name.size() > 4 + kMaxHandleDigits || !name.ends_with(".win"))
    return false;
  handle = 0;
  for (std::size_t i = 0; i + 4 < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    handle = handle * 10 + (name[i] - '0');
  }
  return handle != 0;
}

// A title holding "\nsocket x" would otherwise be read back as a socket line, because the file
// format is one field per line.
std::string OneLine(std::string_view text) {
  std::string s(text);
  std::replace_if(
      s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return s;
}

// pread from offset 0 makes the fd's position irrelevant, so an fd just locked by a lookup can be
// read directly. The last "title " and "socket " lines win, and bytes beyond 64 KiB are ignored.
// The result is true only when the header line is present, so an empty file or a read error gives
// false.
bool ReadContent(int fd, RegistrationContent& content) {
  std::string data(kMaxFileSize, '\0');
  ssize_t n;
  do {
    n = ::pread(fd, data.data(), data.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  data.resize(static_cast<std::size_t>(n));
  std::size_t pos = 0;
  bool header = false;
  while (pos < data.size()) {
    std::size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    const std::string_view line(data.data() + pos, end - pos);
    if (line == kHeaderLine) header = true;
    if (line.starts_with("title ")) content.title = line.substr(6);
    if (line.starts_with("socket ")) content.socket = line.substr(7);
    pos = end + 1;
  }
  return header;
}

// upperText must already be upper-cased; only the first kTitleChars bytes of the title are
// searched.
bool TitleContains(std::string_view title, const std::string& upperText) {
  return UpperCase(title.substr(0, kTitleChars)).find(upperText) != std::string::npos;
}

// Compares device and inode, so a name that SetWindowTitle has meanwhile renamed onto another file
// is not mistaken for the file locked through fd.
bool SameFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// MSG_NOSIGNAL makes a vanished peer give EPIPE instead of raising SIGPIPE. EINTR retries, a
// zero-byte send counts as failure, and with SO_SNDTIMEO set a time-out also ends in false.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Both results end in '/', as FileOf and the socket path expect; a runtime directory given without
// a trailing slash gets one.
std::string DefaultTitleRegistryDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    std::string dir = runtime;
    if (dir.back() != '/') dir += '/';
    return dir + "quorin/";
  }
  return "/tmp/quorin-" + std::to_string(::getuid()) + "/";
}

std::unique_ptr<TitleRegistry> MakeTitleRegistry(const std::string& directory) {
  return std::make_unique<FileTitleRegistry>(directory, MakeDisplayWindowLister());
}

// A nonempty directory gets a trailing '/'; an empty one stays empty, which makes every path
// relative to the current directory.
FileTitleRegistry::FileTitleRegistry(std::string directory, std::unique_ptr<WindowLister> windows)
    : directory_(directory.empty() || directory.back() == '/' ? directory : directory + "/"),
      windows_(std::move(windows)) {}

// Each file is removed before its lock fd closes, so peers stop finding these windows.
FileTitleRegistry::~FileTitleRegistry() {
  TMutexLock lock(mutex_);
  for (auto& [window, reg] : registrations_) {
    ::unlink(FileOf(window).c_str());
    ::close(reg.fd);
  }
  registrations_.clear();
  // Queued deliveries die with the server they were queued on.
  server_.reset();
}

std::string FileTitleRegistry::FileOf(WindowHandle window) const {
  return directory_ + std::to_string(window) + ".win";
}

// Trailing slashes are stripped because lstat on "link/" would follow a symlink. Without them, a
// symlink fails the S_ISDIR test. When mkdir fails for a missing parent, the parents are created
// and mkdir is tried again. Any other mkdir failure, such as EEXIST, falls through to the
// ownership check.
bool FileTitleRegistry::EnsureDirectory(std::string& errorText) {
  std::string dir = directory_;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    errorText = "Unable to create " + directory_ + ": " + SystemErrorText(errno);
    return false;
  }
  // Another user's directory here could feed us false registrations.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    errorText = directory_ + " is not a directory of this user";
    return false;
  }
  return true;
}

// Creates the server once, on the thread that calls it, listening on a random hidden name
// ".s<hex>" inside the directory. UserAccessOption limits connections to this user.
bool FileTitleRegistry::EnsureServer(std::string& errorText) {
  if (server_) return true;
  if (!QCoreApplication::instance()) {
    errorText = "Window registration needs a running application";
    return false;
  }
  char name[32];
  std::snprintf(name, sizeof name, ".s%llx", static_cast<unsigned long long>(NewHandle()));
  const std::string path = directory_ + name;
  // sun_path also needs room for the terminating NUL, so the path must be strictly shorter than
  // it.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    errorText = "The directory path " + directory_ + " is too long for a local socket";
    return false;
  }
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(QString::fromLocal8Bit(path.c_str()))) {
    errorText = "Unable to listen on " + path + ": " + server->errorString().toStdString();
    return false;
  }
  QLocalServer* s = server.get();
  // Each connection carries one message. Its readyRead handler waits until the header and the
  // whole text are buffered, answers, disconnects and only then queues delivery.
  QObject::connect(s, &QLocalServer::newConnection, s, [this, s] {
    while (QLocalSocket* socket = s->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // The socket's own buffer holds what came so far; take the message once whole.
        if (socket->bytesAvailable() < kMessageHeaderSize) return;
        // peek leaves the header buffered, so a later readyRead parses it again once more of the
        // text has arrived.
        const QByteArray head = socket->peek(kMessageHeaderSize);
        const auto* p = reinterpret_cast<const uchar*>(head.constData());
        const auto window = static_cast<WindowHandle>(qFromLittleEndian<quint64>(p));
        const uint32_t message = qFromLittleEndian<quint32>(p + 8);
        const uint32_t length = qFromLittleEndian<quint32>(p + 12);
        // Checked before waiting for the text, so a header announcing a huge length cannot make
        // the buffer grow without bound.
        if (length > kMaxMessageText) {
          socket->abort();
          socket->deleteLater();
          return;
        }
        if (socket->bytesAvailable() < kMessageHeaderSize + static_cast<qint64>(length)) return;
        socket->read(kMessageHeaderSize);
        const QByteArray text = socket->read(length);
        bool known;
        {
          TMutexLock lock(mutex_);
          known = registrations_.count(window) != 0;
        }
        // The answer is 1 when the window is registered here and 0 otherwise. It tells the sender
        // that the message was taken, not what the handler did with it.
        const char ack = known ? 1 : 0;
        socket->write(&ack, 1);
        socket->flush();
        socket->disconnectFromServer();
        if (known) Deliver(window, message, text.toStdString());
      });
    }
  });
  // socketPath_ is written here once and later copied into every registration file by
  // CreateLockedFile.
  TMutexLock lock(mutex_);
  server_ = std::move(server);
  socketPath_ = path;
  return true;
}

// Even when called on the server's own thread, the handler runs later from its event loop, never
// inside the caller. When the call runs, the handler is looked up again, so a window unregistered
// meanwhile gets nothing. The handler is copied out so it runs without holding the mutex, and its
// exceptions are logged instead of reaching the event loop.
void FileTitleRegistry::Deliver(WindowHandle window, uint32_t message, std::string text) {
  QMetaObject::invokeMethod(
      server_.get(),
      [this, window, message, text = std::move(text)] {
        WindowMessageHandler handler;
        {
          TMutexLock lock(mutex_);
          const auto it = registrations_.find(window);
          if (it == registrations_.end()) return;
          handler = it->second.handler;
        }
        if (!handler) return;
        try {
          handler(message, text);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "Window message %u: %s\n", message, e.what());
        } catch (...) {
          std::fprintf(stderr, "Window message %u failed\n", message);
        }
      },
      Qt::QueuedConnection);
}

// O_EXCL and O_NOFOLLOW refuse an existing name or a symlink, and mode 0600 keeps the file
// private. The exclusive lock is taken before the content is written. On success the returned fd
// still holds the lock, and the caller must keep it open for the registration to stay live. On
// failure the file is removed and the result is -1.
int FileTitleRegistry::CreateLockedFile(const std::string& path, std::string_view title,
                                        std::string& errorText) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    errorText = "Unable to create " + path + ": " + SystemErrorText(errno);
    return -1;
  }
  const std::string content = std::string(kHeaderLine) + "\npid " + std::to_string(::getpid()) +
                              "\nsocket " + socketPath_ + "\ntitle " + OneLine(title) + "\n";
  bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  for (std::size_t done = 0; ok && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (!ok) {
    errorText = "Unable to write " + path + ": " + SystemErrorText(errno);
    ::unlink(path.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

// Returns 0 with errorText set on failure. A handle whose name already exists (EEXIST) is retried
// with a fresh one, up to 10 times; any other link failure ends at once.
WindowHandle FileTitleRegistry::RegisterWindow(std::string_view title, WindowMessageHandler handler,
                                               std::string& errorText) {
  if (!EnsureDirectory(errorText) || !EnsureServer(errorText)) return 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const WindowHandle window = NewHandle();
    const std::string temp = directory_ + "." + std::to_string(window) + ".tmp";
    const int fd = CreateLockedFile(temp, title, errorText);
    if (fd < 0) return 0;
    // A link never replaces an existing name, and the file is complete
    // before it becomes visible.
    const int linked = ::link(temp.c_str(), FileOf(window).c_str());
    // Saved because the following unlink may overwrite errno.
    const int err = errno;
    ::unlink(temp.c_str());
    if (linked == 0) {
      TMutexLock lock(mutex_);
      // The temporary name is gone by now; the .win name alone leads to the file, and fd keeps its
      // lock.
      registrations_[window] = Registration{fd, std::move(handler)};
      return window;
    }
    ::close(fd);
    if (err != EEXIST) {
      errorText = "Unable to register window in " + directory_ + ": " + SystemErrorText(err);
      return 0;
    }
  }
  errorText = "Unable to register window in " + directory_;
  return 0;
}

bool FileTitleRegistry::SetWindowTitle(WindowHandle window, std::string_view title,
                                       std::string& errorText) {
  TMutexLock lock(mutex_);
  const auto it = registrations_.find(window);
  if (it == registrations_.end()) {
    errorText = "Window " + std::to_string(window) + " is not registered here";
    return false;
  }
  // The counter gives each call a distinct name. rename replaces the .win file atomically, so
  // readers see either the old file or the complete new one.
  const std::string temp =
      directory_ + "." + std::to_string(window) + "." + std::to_string(++tempCounter_) + ".tmp";
  const int fd = CreateLockedFile(temp, title, errorText);
  if (fd < 0) return false;
  // On failure the old file and its lock remain, so the registration keeps its previous title.
  if (::rename(temp.c_str(), FileOf(window).c_str()) != 0) {
    errorText = "Unable to rename " + temp + ": " + SystemErrorText(errno);
    ::unlink(temp.c_str());
    ::close(fd);
    return false;
  }
  // The old lock goes only now, after the name leads to the new file: a
  // lookup that takes the old lock finds another file under the name and
  // leaves it alone.
  ::close(it->second.fd);
  it->second.fd = fd;
  return true;
}

// Unknown handles are ignored. The file is unlinked before the lock closes, so a lookup never
// meets it unlocked.
void FileTitleRegistry::UnregisterWindow(WindowHandle window) {
  TMutexLock lock(mutex_);
  const auto it = registrations_.find(window);
  if (it == registrations_.end()) return;
  ::unlink(FileOf(window).c_str());
  ::close(it->second.fd);
  registrations_.erase(it);
}

namespace {

// Removes the registration of a program that has ended (fd holds its lock now).
void RemoveStale(const std::string& directory, const std::string& path, int fd) {
  // The name may now lead to a file renamed in by SetWindowTitle; only the file actually locked
  // through fd is removed.
  if (!SameFile(fd, path)) return;
  RegistrationContent content;
  ReadContent(fd, content);
  ::unlink(path.c_str());
  const std::string& socket = content.socket;
  // Only a socket lying directly in the directory with our ".s" prefix is unlinked, so a socket
  // line cannot make this remove a path elsewhere.
  if (socket.starts_with(directory + ".s") &&
      socket.find('/', directory.size()) == std::string::npos)
    ::unlink(socket.c_str());
}

// Opens a registration file; true when its owner lives (fd stays open then).
bool OpenLive(const std::string& directory, const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // A shared lock is refused while the owner holds its exclusive one.
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    RemoveStale(directory, path, fd);
  } else if (errno == EWOULDBLOCK) {
    // Only EWOULDBLOCK counts as live. Any other flock error closes the file and reports it as not
    // live, without removing it.
    return true;
  }
  ::close(fd);
  fd = -1;
  return false;
}

// Removes a hidden temporary that nobody holds locked and whose mtime is more than 60 seconds old.
// Younger ones may sit between open and flock in CreateLockedFile, or may be about to be linked.
void RemoveOrphanTemp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {};
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
      st.st_mtime + kOrphanAgeSeconds < std::time(nullptr) && SameFile(fd, path))
    ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace

// Matching is a case-insensitive substring test, and empty text finds nothing. Registered windows
// come before the lister's windows. Stale .win files and orphaned temporaries are removed as a
// side effect of the scan.
WindowHandle FileTitleRegistry::FindWindowByTitle(std::string_view text) {
  if (text.empty()) return 0;
  const std::string wanted = UpperCase(text);
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory_.c_str())) {
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  // The sort is by string, so "10.win" comes before "9.win"; the same directory always yields the
  // same first match.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.starts_with(".")) {
      if (name.ends_with(".tmp")) RemoveOrphanTemp(directory_ + name);
      continue;
    }
    WindowHandle window;
    if (!ParseHandle(name, window)) continue;
    int fd;
    if (!OpenLive(directory_, directory_ + name, fd)) continue;
    RegistrationContent content;
    const bool read = ReadContent(fd, content);
    ::close(fd);
    if (read && TitleContains(content.title, wanted)) return window;
  }
  if (windows_) {
    // Only unowned windows with a nonzero id qualify; the result carries kX11WindowHandleBit,
    // which SendMessageToWindow refuses.
    for (const TopLevelWindow& w : windows_->TopLevelWindows())
      if (w.id != 0 && !w.owned && TitleContains(w.title, wanted))
        return kX11WindowHandleBit | static_cast<WindowHandle>(w.id);
  }
  return 0;
}

bool FileTitleRegistry::SendMessageToWindow(WindowHandle window, uint32_t message,
                                            std::string_view text, std::string& errorText) {
  if (IsX11WindowHandle(window)) {
    char id[24];
    std::snprintf(id, sizeof id, "0x%llx",
                  static_cast<unsigned long long>(window & ~kX11WindowHandleBit));
    errorText = std::string("X11 window ") + id +
                " belongs to another program and cannot take our messages";
    return false;
  }
  if (text.size() > kMaxMessageText) {
    errorText = "Message text too long for window " + std::to_string(window);
    return false;
  }
  {
    // Our own window: straight into our event loop, which may be the one
    // that is calling and so could not answer a socket.
    bool own;
    {
      TMutexLock lock(mutex_);
      own = registrations_.count(window) != 0;
    }
    if (own) {
      Deliver(window, message, std::string(text));
      return true;
    }
  }
  const std::string notFound = "Window " + std::to_string(window) + " not found";
  int fd;
  // OpenLive also removes the file if its owner has ended, so a dead target is reported as not
  // found.
  if (window <= 0 || !OpenLive(directory_, FileOf(window), fd)) {
    errorText = notFound;
    return false;
  }
  RegistrationContent content;
  const bool read = ReadContent(fd, content);
  ::close(fd);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // address is zeroed, and the size test leaves at least one zero byte after the copied path, so
  // sun_path stays terminated.
  if (!read || content.socket.empty() || content.socket.size() >= sizeof address.sun_path) {
    errorText = notFound;
    return false;
  }
  std::memcpy(address.sun_path, content.socket.data(), content.socket.size());

  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    errorText = "Unable to create a socket: " + SystemErrorText(errno);
    return false;
  }
  // Bounds connect, send and the wait for the answer alike.
  timeval timeout{kSendTimeoutSeconds, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    errorText = "Unable to reach window " + std::to_string(window) + ": " + SystemErrorText(errno);
    ::close(sock);
    return false;
  }
  // The layout matches the server's parsing: handle in bytes 0–7, message in 8–11 and text length
  // in 12–15, then the text. A 5-byte text gives a 21-byte packet.
  std::string packet(kMessageHeaderSize, '\0');
  auto* p = reinterpret_cast<uchar*>(packet.data());
  qToLittleEndian<quint64>(static_cast<quint64>(window), p);
  qToLittleEndian<quint32>(message, p + 8);
  qToLittleEndian<quint32>(static_cast<quint32>(text.size()), p + 12);
  packet.append(text);
  char ack = 0;
  ssize_t n = -1;
  if (WriteAll(sock, packet.data(), packet.size())) {
    do {
      n = ::recv(sock, &ack, 1, 0);
    } while (n < 0 && errno == EINTR);
  }
  ::close(sock);
  // n is 0 when the peer closed without answering. It is -1 after the 2-second receive time-out or
  // when WriteAll failed.
  if (n != 1) {
    errorText = "Window " + std::to_string(window) + " did not answer";
    return false;
  }
  if (ack != 1) {
    errorText = notFound;
    return false;
  }
  return true;
}

}  // namespace quorin
