#include "writer/ports/ftp/ftpport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "common/convert.h"
#include "common/fileio.h"
#include "common/text.h"
#include "common/thread_annotations.h"
#include "platform/curlinit.h"
#include "writer/ports/linesstored.h"
#include "writer/ports/socket.h"

namespace quorin {
namespace {

// Downloads in progress: ".quorin-ftp-" and twelve hex digits.
constexpr std::string_view kFtpTempTag = "quorin-ftp-";
// The text goes on in blocks of 256 KiB: the lines of one block go on
// together, and how far they got is kept after each.
constexpr std::size_t kFeedBlock = std::size_t{1} << 18;

// What was handed on of one version of a remote file.
struct TFtpProgress {
  // Host, port, user, remote file and local file of the download.
  TPortStateValues Source;
  int64_t Size = -1;  // bytes the server sent
  int64_t Time = -1;  // the file's time on the server; -1 unknown
  int64_t Bytes = 0;  // from the file's start, up to a line end
  uint64_t Hash = 0;  // of those bytes (FtpHash)
};

// 64-bit FNV-1a, continued from hash.
constexpr uint64_t kFtpHashStart = 14695981039346656037ull;
uint64_t FtpHash(uint64_t hash, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

constexpr const char* kSizeKey = "Size";
constexpr const char* kTimeKey = "Time";
constexpr const char* kBytesKey = "HandedOn";
constexpr const char* kHashKey = "Hash";

TPortStateValues ProgressValues(const TFtpProgress& p) {
  TPortStateValues values = p.Source;
  values[kSizeKey] = std::to_string(p.Size);
  values[kTimeKey] = std::to_string(p.Time);
  values[kBytesKey] = std::to_string(p.Bytes);
  values[kHashKey] = std::to_string(p.Hash);
  return values;
}

template <class Int>
bool TakeNumber(TPortStateValues& values, const char* key, Int& value) {
  const auto it = values.find(key);
  if (it == values.end()) return false;
  const bool whole = StateNumber(it->second, value);
  values.erase(it);
  return whole;
}

// The keys of a download's source (TSerIFtpClient's Source).
constexpr const char* kSourceKeys[] = {"Host", "Port", "User", "RemoteFile", "LocalFile"};

// False for values that are no progress of this port.
bool ProgressFromValues(TPortStateValues values, TFtpProgress& p) {
  p = {};
  TFtpProgress read;
  if (!TakeNumber(values, kSizeKey, read.Size) || !TakeNumber(values, kTimeKey, read.Time) ||
      !TakeNumber(values, kBytesKey, read.Bytes) || !TakeNumber(values, kHashKey, read.Hash) ||
      read.Bytes < 0 || read.Size < 0 || values.size() != std::size(kSourceKeys))
    return false;
  for (const char* key : kSourceKeys)
    if (!values.contains(key)) return false;
  read.Source = std::move(values);
  p = std::move(read);
  return true;
}

// The hash of the first bytes of a file; false when it has fewer.
bool HashFilePrefix(const std::string& path, int64_t bytes, uint64_t& hash) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return false;
  std::vector<char> block(kFeedBlock);
  hash = kFtpHashStart;
  while (bytes > 0) {
    const ssize_t n = ::read(fd.Get(), block.data(),
                             static_cast<std::size_t>(std::min<int64_t>(bytes, kFeedBlock)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hash = FtpHash(hash, block.data(), static_cast<std::size_t>(n));
    bytes -= n;
  }
  return true;
}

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

// How far the downloads got: kept in memory and in the port's state file.
// Written by the worker and by the thread that stores the lines (after the
// worker may have gone); read by the worker.
class TSerIFtpClient::TProgressFile {
 public:
  TProgressFile(const std::string& dataDir, const std::string& portName)
      : state_(dataDir, portName, "FTPCLIENT") {}

  // Takes up the file's progress; a file that cannot be read as one is
  // said in note (and the error log) and set aside, and nothing is kept.
  void Load(const std::string& errorLogFile, std::string& note) {
    TPortStateValues values;
    TFtpProgress read;
    state_.Take(
        values, [&read](const TPortStateValues& v) { return ProgressFromValues(v, read); },
        errorLogFile, "TSerIFtpClient.Download", note);
    TMutexLock lock(mutex_);
    kept_ = values.empty() ? TFtpProgress{} : std::move(read);
  }
  TFtpProgress Kept() const {
    TMutexLock lock(mutex_);
    return kept_;
  }
  // Kept for this run also when the file cannot be written.
  void Keep(const TFtpProgress& p) {
    TMutexLock lock(mutex_);
    kept_ = p;
    std::string error;
    if (!state_.Save(ProgressValues(p), error)) error_ = error;
  }
  void Clear() {
    TMutexLock lock(mutex_);
    kept_ = {};
    std::string error;
    if (!state_.Clear(error)) error_ = error;
  }
  // The last failure to write the file; empty when none came since.
  std::string TakeError() {
    TMutexLock lock(mutex_);
    return std::exchange(error_, {});
  }

 private:
  mutable TMutex mutex_;
  const TPortState state_;  // written under mutex_
  TFtpProgress kept_ GUARDED_BY(mutex_);
  std::string error_ GUARDED_BY(mutex_);
};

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
    // A state that could not be taken up is said after the download it
    // concerns, so it stays in view until the next one.
    if (!stateNote_.empty()) port_.SetStatus(port_.Status() + "; " + std::exchange(stateNote_, {}));
    if (Terminated()) return;
    // A failed download waits at least a second, so a bad server is not hammered.
    const int32_t seconds = std::max(port_.Interval, ok ? 0 : 1);
    if (seconds > 0) WakeEvent.Wait(std::chrono::seconds(seconds));
  }

 private:
  struct Transfer {
    TWorker* Worker;
    int Fd = -1;
    bool Listing = false;  // a directory's listing, not a file
    int64_t Received = 0;
    bool WriteFailed = false;
    char LastByte = 0;
  };

  static size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (n == 0) return 0;
    if (!WriteAll(t->Fd, data, n)) {
      t->WriteFailed = true;
      return 0;
    }
    // A listing is said as its entries come, before its transfer ends.
    if (t->Listing && t->Received == 0) t->Worker->port_.SetStatus("Received DirList");
    t->Received += static_cast<int64_t>(n);
    t->LastByte = data[n - 1];
    return n;
  }

  static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<TWorker*>(user)->Terminated() ? 1 : 0;
  }

  // Every line of the server's replies on the control connection.
  static size_t ServerReply(char* data, size_t size, size_t count, void* user) {
    static_cast<TWorker*>(user)->Reply(std::string_view(data, size * count));
    return size * count;
  }

  // The events among the replies, each on the last line of its reply
  // ("<code> <text>").
  void Reply(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.size() < 4 || line[3] != ' ' ||
        !std::all_of(line.begin(), line.begin() + 3,
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return;
    const std::string_view code = line.substr(0, 3);
    const std::string text(line.substr(4));
    if (code == "220") {
      port_.SetStatus("Connected: " + text);
    } else if (code == "125" || code == "150") {
      port_.SetStatus("Starting transfer");
    } else if (code == "221" && reportLogOff_) {
      // After a failure its status stays.
      port_.SetStatus("Disconnected: " + text);
    }
  }

  // The curl error of a failed call as the status; false.
  bool Failed(CURLcode code, const char* buffer) {
    port_.SetStatus(code == CURLE_ABORTED_BY_CALLBACK ? "Stopped"
                    : buffer[0]                       ? buffer
                                                      : curl_easy_strerror(code));
    return false;
  }

  // The progress kept, read at the port's first download; false when the
  // port closes meanwhile.
  bool TakeUpProgress() {
    if (!port_.progress_) {
      port_.progress_ = std::make_shared<TProgressFile>(port_.Context().DataDir, port_.SerIName());
      port_.progress_->Load(port_.Context().ErrorLogFile, stateNote_);
    }
    // What an earlier opening handed on is counted (or not) before the
    // file comes again.
    return TLinesStoredReceipt::Settle(port_.lastReceipt_, [this] { return Terminated(); });
  }

  TPortStateValues Source() const {
    const std::string values[] = {port_.Host, std::to_string(port_.PortNo()), port_.User,
                                  port_.RemoteFile, port_.LocalFile};
    static_assert(std::size(values) == std::size(kSourceKeys));
    TPortStateValues source;
    for (std::size_t i = 0; i < std::size(kSourceKeys); ++i) source[kSourceKeys[i]] = values[i];
    return source;
  }

  // A failure to keep the progress as the status; false then.
  bool KeptWell() {
    const std::string error = port_.progress_->TakeError();
    if (error.empty()) return true;
    port_.SetStatus(error);
    return false;
  }

  // Once the lines handed on so far are stored, p is the progress.
  void KeepWhenStored(const TFtpProgress& p) {
    auto file = port_.progress_;
    port_.lastReceipt_ = TLinesStoredReceipt::Ask(port_.Context(), [file, p] { file->Keep(p); });
  }

  // Waits until every line handed on is stored and counted. False when
  // they were not (the port closes, the program ends; a later answer may
  // still count them) or their progress could not be kept.
  bool AllStored() {
    if (!port_.lastReceipt_) return KeptWell();
    const auto answer = port_.lastReceipt_->Wait([this] { return Terminated(); });
    if (answer == TLinesStoredReceipt::TAnswer::Pending) return false;
    port_.lastReceipt_.reset();
    return answer == TLinesStoredReceipt::TAnswer::Stored && KeptWell();
  }

  // When an earlier download of this very file (same source, size, time and
  // first bytes) handed some of it on, now starts after that. A download
  // without the file's time (a server without MDTM, or a file put in place
  // between the question for its time and the transfer) is told apart by
  // its size and first bytes alone.
  void TakeOverProgress(TFtpProgress& now, const std::string& tmp, int64_t total) {
    const TFtpProgress kept = port_.progress_->Kept();
    const bool sameTime = kept.Time == now.Time || kept.Time < 0 || now.Time < 0;
    if (kept.Bytes <= 0 || kept.Bytes > total || kept.Source != now.Source ||
        kept.Size != now.Size || !sameTime)
      return;
    uint64_t hash = 0;
    if (!HashFilePrefix(tmp, kept.Bytes, hash) || hash != kept.Hash) return;
    now.Bytes = kept.Bytes;
    now.Hash = kept.Hash;
  }

  bool Download() {
    InitCurlOnce();
    if (!TakeUpProgress()) return false;
    if (port_.PortNo() == 0) port_.SetPort(21);
    reportLogOff_ = false;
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
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ServerReply);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    // The file's time tells one version of it from the next.
    curl_easy_setopt(h, CURLOPT_FILETIME, 1L);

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
    // libcurl lists a directory (a name ending in "/") in place of a download.
    const std::string path = RemotePath(port_.RemoteFile);
    Transfer t{this, fd.Get(), !path.empty() && path.back() == '/'};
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
    // An empty listing is said at its end.
    if (t.Listing && t.Received == 0) port_.SetStatus("Received DirList");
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
    curl_off_t time = -1;
    curl_easy_getinfo(h, CURLINFO_FILETIME_T, &time);
    TFtpProgress now{Source(), t.Received, time, 0, kFtpHashStart};
    const int64_t total = t.Received + (unended ? 2 : 0);
    TakeOverProgress(now, tmp, total);
    if (local.empty() ? !Feed(tmp, now) : !Store(tmp, local, remove, now, total)) return false;
    if (remove) {
      // Deleted only now that the text is safe.
      errorBuffer[0] = 0;
      code = SendCommand(h, "DELE " + RemotePath(port_.RemoteFile));
      if (code != CURLE_OK) return Failed(code, errorBuffer);
    }
    port_.progress_->Clear();
    if (!KeptWell()) return false;
    reportLogOff_ = true;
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

  // Hands the downloaded text on from where now ends, in pieces whose
  // lines are stored all or none; how far the lines got is kept once they
  // are stored. True once every line is stored and counted.
  bool Feed(const std::string& tmp, TFtpProgress now) {
    TFd fd(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0 || (now.Bytes > 0 && ::lseek(fd.Get(), now.Bytes, SEEK_SET) < 0)) {
      port_.SetStatus("Cannot read " + Utf8ToCp1252(tmp) + ": " + std::strerror(errno));
      return false;
    }
    // Lines start afresh where the counted ones ended; a line a stop cut
    // off comes again whole.
    port_.DropUnfinishedLine();
    const std::size_t storedWhole = port_.Context().LinesStoredWhole;
    const auto lineEnd = [this](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u == port_.CRChar || u == port_.LFChar;
    };
    std::vector<char> block(kFeedBlock);
    int64_t offset = now.Bytes;  // of the block
    uint64_t hash = now.Hash;    // of the bytes handed on
    unsigned char prev = 0;
    for (;;) {
      const ssize_t n = ::read(fd.Get(), block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        port_.SetStatus("Cannot read " + Utf8ToCp1252(tmp) + ": " + std::strerror(errno));
        return false;
      }
      if (n == 0) break;
      const auto size = static_cast<std::size_t>(n);
      for (std::size_t from = 0; from < size;) {
        if (Terminated()) return false;
        const std::size_t to = StoredWholePieceEnd(block.data(), from, size, storedWhole,
                                                   port_.CRChar, port_.LFChar, prev);
        port_.DataReceived(&port_, port_.PortNo(), true, block.data() + from,
                           static_cast<int32_t>(to - from));
        prev = static_cast<unsigned char>(block[to - 1]);
        // The lines handed on end at the piece's last line end.
        std::size_t cut = to;
        while (cut > from && !lineEnd(block[cut - 1])) --cut;
        const uint64_t cutHash = FtpHash(hash, block.data() + from, cut - from);
        hash = FtpHash(cutHash, block.data() + cut, to - cut);
        if (cut > from) {
          now.Bytes = offset + static_cast<int64_t>(cut);
          now.Hash = cutHash;
          KeepWhenStored(now);
        }
        from = to;
      }
      offset += n;
    }
    port_.FlushLine(port_.PortNo(), true);
    if (offset != now.Bytes) {
      now.Bytes = offset;
      now.Hash = hash;
      KeepWhenStored(now);
    }
    return AllStored();
  }

  // Gives the download the local file's name; with "D" a local file still
  // there (not yet taken by whoever reads it) is appended to instead. Only
  // a regular file is written: nothing waits for a reader of a FIFO or
  // writes through a link.
  bool Store(const std::string& tmp, const std::string& local, bool append, TFtpProgress now,
             int64_t total) {
    // An earlier download of this very file got there already.
    if (now.Bytes > 0) return true;
    const std::string shown = Utf8ToCp1252(local);
    struct stat st {};
    if (::lstat(local.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      port_.SetStatus("Cannot write " + shown + ": not a regular file");
      return false;
    }
    if (!HashFilePrefix(tmp, total, now.Hash)) {
      port_.SetStatus("Cannot read " + Utf8ToCp1252(tmp) + ": " + std::strerror(errno));
      return false;
    }
    now.Bytes = total;
    bool appended = false;
    if (append && !Append(tmp, local, appended)) return false;
    if (!appended) {
      ::chmod(tmp.c_str(), 0644);
      if (::rename(tmp.c_str(), local.c_str()) != 0) {
        port_.SetStatus("Cannot write " + shown + ": " + std::strerror(errno));
        return false;
      }
    }
    port_.progress_->Keep(now);
    return KeptWell();
  }

  // Appends the download to a local file that is there; appended stays
  // false when there is none.
  bool Append(const std::string& tmp, const std::string& local, bool& appended) {
    const std::string shown = Utf8ToCp1252(local);
    TFd out(::open(local.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (out.Get() < 0) {
      if (errno == ENOENT) return true;
      // A link, or a FIFO nobody reads.
      const bool irregular = errno == ELOOP || errno == ENXIO;
      port_.SetStatus("Cannot append to " + shown + ": " +
                      (irregular ? std::string("not a regular file") : std::strerror(errno)));
      return false;
    }
    if (::fstat(out.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      port_.SetStatus("Cannot append to " + shown + ": not a regular file");
      return false;
    }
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
      port_.SetStatus("Cannot append to " + shown + ": " + std::strerror(errno));
      return false;
    }
    appended = true;
    return true;
  }

  TSerIFtpClient& port_;
  // What a crash left of our temporary files was removed this opening.
  bool swept_ = false;
  // The server's answer to the log-off becomes the status: the download
  // went well.
  bool reportLogOff_ = false;
  // Why the kept progress could not be taken up, until the status says so.
  std::string stateNote_;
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
