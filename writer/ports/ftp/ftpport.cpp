#include "writer/ports/ftp/ftpport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/convert.h"
#include "common/fileio.h"
#include "common/text.h"
#include "platform/curlinit.h"
#include "writer/ports/socket.h"

namespace quorin {
namespace {

// Downloads in progress: ".quorin-ftp-" and twelve hex digits.
constexpr std::string_view kFtpTempTag = "quorin-ftp-";

std::string RemotePath(const std::string& remoteFile) {
  std::string path = Cp1252ToUtf8(remoteFile);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string FtpUrl(const std::string& host, int32_t port, const std::string& remoteFile) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "ftp://" + host + ":" + std::to_string(port) + "/";
  const std::string path = RemotePath(remoteFile);
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    const bool plain =
        std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (c == '/' && i > 0);
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

class TSerIFtpClient::TWorker : public TBaseThread {
 public:
  explicit TWorker(TSerIFtpClient& port) : TBaseThread("FTP"), port_(port) {}
  ~TWorker() override {
    TerminateAndWake();
    WaitFor();
  }

 protected:
  void DoWork() override {
    bool ok = false;
    try {
      ok = Download();
    } catch (const std::exception& e) {
      port_.SetStatus(e.what());
    }
    if (Terminated()) return;
    // A failed download waits at least a second, so a bad server is not hammered.
    const int32_t seconds = std::max(port_.Interval, ok ? 0 : 1);
    if (seconds > 0) WakeEvent.Wait(std::chrono::seconds(seconds));
  }

 private:
  struct Transfer {
    TWorker* Worker;
    int Fd = -1;
    int64_t Received = 0;
    bool WriteFailed = false;
    char LastByte = 0;
  };

  static size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (n == 0) return 0;
    if (t->Received == 0) t->Worker->port_.SetStatus("Starting transfer");
    if (!WriteAll(t->Fd, data, n)) {
      t->WriteFailed = true;
      return 0;
    }
    t->Received += static_cast<int64_t>(n);
    t->LastByte = data[n - 1];
    return n;
  }

  static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<TWorker*>(user)->Terminated() ? 1 : 0;
  }

  // The curl error of a failed call as the status; false.
  bool Failed(CURLcode code, const char* buffer) {
    port_.SetStatus(code == CURLE_ABORTED_BY_CALLBACK ? "Stopped"
                    : buffer[0]                       ? buffer
                                                      : curl_easy_strerror(code));
    return false;
  }

  bool Download() {
    InitCurlOnce();
    if (port_.PortNo() == 0) port_.SetPort(21);
    port_.SetStatus("Connecting to server");
    // Before the handle: it stays the handle's error buffer to its end.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl_easy_init();
    if (!h) {
      port_.SetStatus("libcurl could not be set up");
      return false;
    }
    // Logs off when the download is done, whatever happened.
    struct TLogOff {
      TWorker* Worker;
      CURL* Handle;
      ~TLogOff() { Worker->LogOffAndFree(Handle); }
    } logOff{this, h};
    const std::string url = FtpUrl(port_.Host, port_.PortNo(), port_.RemoteFile);
    const long stall = std::max(port_.StallTimeoutSeconds, 1);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, port_.User.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, port_.Password.c_str());
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long{CURLFTPMETHOD_NOCWD});
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, stall);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, stall);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    // Large reads: fewer calls and writes per megabyte.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);

    const std::string local = port_.LocalFile.empty() ? std::string() : LocalPath();
    const std::string dir = local.empty() ? port_.Context().DataDir : DirectoryOf(local);
    if (!swept_) {
      swept_ = true;
      RemoveStaleTaggedTemps(dir, kFtpTempTag, kStaleTempAge);
    }
    std::string tmp;
    TFd fd(CreateTaggedTemp(dir, kFtpTempTag, 0600, tmp));
    if (fd.Get() < 0) {
      port_.SetStatus("Cannot write " + Utf8ToCp1252(dir) + ": " + std::strerror(errno));
      return false;
    }
    // The temporary file goes unless it got its name.
    std::unique_ptr<const char, void (*)(const char*)> removeTmp(
        tmp.c_str(), [](const char* p) { ::unlink(p); });
    Transfer t{this, fd.Get()};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    CURLcode code = curl_easy_perform(h);
    if (t.WriteFailed) {
      port_.SetStatus("Cannot write " + Utf8ToCp1252(tmp) + ": " + std::strerror(errno));
      return false;
    }
    if (code != CURLE_OK) return Failed(code, errorBuffer);
    // libcurl asks for the size before the transfer and refuses one that
    // ends short of it; a longer one is refused here.
    curl_off_t expected = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (expected >= 0 && t.Received != expected) {
      port_.SetStatus("Transfer incomplete: " + std::to_string(t.Received) + " of " +
                      std::to_string(expected) + " bytes");
      return false;
    }
    // The dialog writes a capital "D"; no other letter deletes anything.
    const bool remove = port_.Options.find('D') != std::string::npos;
    // Without the server's size a transfer cut short unnoticed cannot be
    // told from a whole one: the remote file is not given up for it.
    if (remove && expected < 0) {
      port_.SetStatus("Transfer not confirmed: the server gave no size of " + port_.RemoteFile +
                      ", so it stays on the server");
      return false;
    }
    port_.SetStatus("Ended transfer");
    // The last line ends with the download.
    const bool unended = t.Received > 0 && t.LastByte != '\n' && t.LastByte != '\r';
    if (unended && !WriteAll(fd.Get(), "\r\n", 2)) {
      port_.SetStatus("Cannot write " + Utf8ToCp1252(tmp) + ": " + std::strerror(errno));
      return false;
    }
    if (!fd.Reset()) {
      port_.SetStatus("Cannot write " + Utf8ToCp1252(tmp) + ": " + std::strerror(errno));
      return false;
    }
    if (local.empty() ? !Feed(tmp) : !Store(tmp, local, remove)) return false;
    if (remove) {
      // Deleted only now that the text is safe.
      errorBuffer[0] = 0;
      code = SendCommand(h, "DELE " + RemotePath(port_.RemoteFile));
      if (code != CURLE_OK) return Failed(code, errorBuffer);
    }
    return true;
  }

  // One command on the connection the handle keeps (libcurl logs on again
  // when it is gone), through a transfer that Close can end.
  CURLcode SendCommand(CURL* h, const std::string& command) {
    curl_slist* commands = curl_slist_append(nullptr, command.c_str());
    const std::string root = FtpUrl(port_.Host, port_.PortNo(), "");
    curl_easy_setopt(h, CURLOPT_URL, root.c_str());
    curl_easy_setopt(h, CURLOPT_QUOTE, commands);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    const CURLcode code = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(commands);
    return code;
  }

  // QUIT on a connection still kept, then the handle freed without waiting
  // for the server: libcurl's own log-off at cleanup would wait for the
  // answer however long Close has to wait.
  void LogOffAndFree(CURL* h) {
    if (!Terminated() && CurlKeepsConnection(h)) SendCommand(h, "QUIT");
    FreeCurlWithoutWaiting(h);
  }

  std::string LocalPath() const {
    std::string path = Cp1252ToUtf8(port_.LocalFile);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path[0] != '/') path = port_.Context().DataDir + path;
    return path;
  }

  // Hands the downloaded text on.
  bool Feed(const std::string& tmp) {
    TFd fd(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
      port_.SetStatus("Cannot read " + Utf8ToCp1252(tmp) + ": " + std::strerror(errno));
      return false;
    }
    // Blocks of 256 KiB: the lines of one block go on together.
    std::vector<char> block(1 << 18);
    for (;;) {
      const ssize_t n = ::read(fd.Get(), block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        port_.SetStatus("Cannot read " + Utf8ToCp1252(tmp) + ": " + std::strerror(errno));
        return false;
      }
      if (n == 0) break;
      port_.DataReceived(&port_, port_.PortNo(), true, block.data(), static_cast<int32_t>(n));
    }
    port_.FlushLine(port_.PortNo(), true);
    return true;
  }

  // Gives the download the local file's name; with "D" a local file still
  // there (not yet taken by whoever reads it) is appended to instead.
  bool Store(const std::string& tmp, const std::string& local, bool append) {
    if (append) {
      TFd out(::open(local.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
      if (out.Get() >= 0) {
        TFd in(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
        std::vector<char> block(1 << 16);
        bool ok = in.Get() >= 0;
        while (ok) {
          const ssize_t n = ::read(in.Get(), block.data(), block.size());
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            ok = n == 0;
            break;
          }
          ok = WriteAll(out.Get(), block.data(), static_cast<std::size_t>(n));
        }
        if (!out.Reset()) ok = false;
        if (!ok) {
          port_.SetStatus("Cannot append to " + Utf8ToCp1252(local) + ": " + std::strerror(errno));
          return false;
        }
        return true;
      }
      if (errno != ENOENT) {
        port_.SetStatus("Cannot append to " + Utf8ToCp1252(local) + ": " + std::strerror(errno));
        return false;
      }
    }
    ::chmod(tmp.c_str(), 0644);
    if (::rename(tmp.c_str(), local.c_str()) != 0) {
      port_.SetStatus("Cannot write " + Utf8ToCp1252(local) + ": " + std::strerror(errno));
      return false;
    }
    return true;
  }

  TSerIFtpClient& port_;
  // What a crash left of our temporary files was removed this opening.
  bool swept_ = false;
};

TSerIFtpClient::TSerIFtpClient(const TPortContext& context) : TSerIThreaded(context) {}

TSerIFtpClient::~TSerIFtpClient() {
  StopWorker();
}

std::unique_ptr<TBaseThread> TSerIFtpClient::MakeWorker() {
  if (Host.empty() || User.empty() || RemoteFile.empty()) {
    SetStatus("Won't open: Missing configuration");
    return nullptr;
  }
  return std::make_unique<TWorker>(*this);
}

namespace {

std::unique_ptr<TSerI> CreateFtp(const TConfigList& config, const TPortContext& context,
                                 std::string& errorText) {
  auto port = std::make_unique<TSerIFtpClient>(context);
  port->Host = ConfigLine(config, 6);
  int32_t remotePort = 0;
  StrToIntMsg(ConfigLine(config, 7), remotePort, "Cell contains Remote port", errorText);
  port->SetPort(remotePort);
  port->User = ConfigLine(config, 8);
  port->Password = ConfigLine(config, 9);
  port->RemoteFile = ConfigLine(config, 10);
  port->LocalFile = ConfigLine(config, 11);
  int32_t interval = 0;
  StrToIntMsg(ConfigLine(config, 12), interval, "Cell contains FTP poll Interval", errorText);
  port->Interval = interval;
  port->Options = ConfigLine(config, 13);
  return port;
}

}  // namespace

TPortType FtpClientPortType() {
  return {"FTPCLIENT", &CreateFtp};
}

}  // namespace quorin
