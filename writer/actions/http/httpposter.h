// The HTTP poster: one worker thread that sends queued requests one after
// the other by HTTP GET or form POST (libcurl), with optional user name and
// password (basic, digest, NTLM where libcurl offers it), and traces every
// exchange. The user-interface thread only queues requests, so a slow or
// unreachable server never holds up line processing.
//
// Every request has a connect and a total time-out and a cap on the
// response body it reads; Stop ends the worker between requests and aborts
// one in progress, so the writer never hangs at shutdown.
//
// Threads: Submit, Resume, Stop and QueueCount on the user-interface thread
// (Submit from any thread); the HTTP exchange and OnDebug on the poster's
// thread. Queue is guarded by QueueLock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/basethread.h"
#include "common/thread_annotations.h"

namespace quorin {

// One queued request.
struct THTTPPostInfo {
  std::string URL;
  std::vector<std::string> Parameters;  // "name=value" lines
  std::string UserName;
  std::string Password;
  // "GET" in any letter case selects GET; anything else POST.
  std::string Method;
};

struct THttpPosterLimits {
  std::chrono::milliseconds ConnectTimeout{10000};
  std::chrono::milliseconds TotalTimeout{30000};
  size_t MaxResponseBytes = 1 << 20;
};

// A value as a query or form parameter: every byte other than letters,
// digits and "-._~" is written as %XX of its UTF-8 form (the text being
// Windows-1252), so a value can never add parameters or header lines.
std::string ParamsEncode(std::string_view value);
// "name=value" lines with their values encoded (names as they are; lines
// without "=" unchanged), trimmed and joined by "&".
std::string BuildQuery(const std::vector<std::string>& parameters);
// The form body of a POST: every line's name and value encoded, joined by "&".
std::string BuildFormBody(const std::vector<std::string>& parameters);
// Trace text as the log window receives it: split into lines (empty ones
// dropped unless the whole text is empty), each in pieces of at most 130
// characters.
std::vector<std::string> TraceLines(std::string_view text);

class THTTPPosterThread : public TBaseThread {
 public:
  static constexpr size_t kMaxQueue = 100;

  explicit THTTPPosterThread(THttpPosterLimits limits = {});
  ~THTTPPosterThread() override;

  // Queues a copy of the request (dropped when 100 wait) and wakes the worker.
  void Submit(const std::string& url, const std::vector<std::string>& parameters,
              const std::string& userName, const std::string& password, const std::string& method);
  // Starts the worker the first time; the poster is created suspended.
  void Resume();
  bool Suspended() const { return !started_.load(); }
  // Terminates the worker, aborts a request in progress, waits; requests
  // still queued are dropped unsent.
  void Stop();
  size_t QueueCount() const;
  // Requests taken from the queue and finished (sent or failed).
  size_t DoneCount() const { return done_.load(); }

  // Trace lines; set before Resume. Called on the poster's thread.
  std::function<void(const std::string& line)> OnDebug;

  // Sends trace text to OnDebug as TraceLines splits it.
  void Debug(std::string_view text);

 protected:
  void DoWork() override;

 private:
  void RunQueue();
  void Execute(const THTTPPostInfo& request);
  bool Perform(void* easy, std::string& errorText);

  const THttpPosterLimits limits_;
  void* multi_ = nullptr;  // CURLM*, used on the poster's thread; woken from Stop
  std::atomic<bool> started_{false};
  std::atomic<size_t> done_{0};
  mutable TMutex QueueLock;
  std::vector<THTTPPostInfo> Queue GUARDED_BY(QueueLock);
};

}  // namespace quorin
