/*
 * Sends queued HTTP requests one at a time on a worker thread through libcurl, and turns every
 * exchange into trace lines. Submit copies a request into Queue under QueueLock and sets
 * WakeEvent. DoWork drains the queue through RunQueue, which passes each request to Execute
 * outside the lock. Execute builds the query or form body with ParamsEncode and sets up one easy
 * handle whose callbacks share a stack Transfer. Perform drives that handle through the shared
 * multi handle, so Stop can wake and abort it. Trace text goes from TraceCurl and Execute through
 * Debug and TraceLines to OnDebug, with Basic credentials masked.
 */
#include "writer/actions/http/httpposter.h"

#include <curl/curl.h>

#include "common/text.h"
#include "platform/curlinit.h"

namespace quorin {
namespace {

// Width of one trace row; TraceLines cuts longer lines into pieces of this size.
constexpr size_t kTracePieceLength = 130;

// The unreserved set: only these bytes pass ParamsEncode unescaped.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Drops bytes up to and including space from both ends, so tabs, CR and LF go too; all-blank text
// gives an empty string.
std::string TrimControls(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

// What one transfer's callbacks share.
struct Transfer {
  // The poster whose Debug the trace callbacks call.
  THTTPPosterThread* Poster;
  const THTTPPostInfo* Request;
  // Copied from the limits at the start of each transfer; Received is checked against it.
  size_t MaxBytes;
  size_t Received = 0;
  bool TooLarge = false;
  std::string StatusLine;
};

// The body itself is discarded, and only its size counts. Returning 0 instead of n makes libcurl
// abort with a write error, which Execute then reports as too large. For example, with the default
// cap of 1048576 bytes, the chunk that takes Received past it stops the transfer.
size_t WriteBody(char*, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->Received += n;
  if (t->Received > t->MaxBytes) {
    t->TooLarge = true;
    return 0;  // aborts the transfer
  }
  return n;
}

// Every response's status line overwrites StatusLine, so after an authentication round trip (401
// then 200) the last one is kept. All bytes are accepted so that libcurl goes on.
size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") t->StatusLine = TrimControls(line);
  return size * count;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextNoCase(text.substr(0, prefix.size()), prefix);
}

// A Basic credential is the password in base64, read back by anyone who
// sees it: the trace keeps its scheme only. Digest and NTLM values do not
// give the password away and stay as they are.
std::string TracedAuthorization(std::string_view value) {
  // With no space, find gives npos and the whole value counts as the scheme.
  const std::string_view scheme = value.substr(0, value.find(' '));
  if (!SameTextNoCase(scheme, "Basic")) return std::string(value);
  // "Basic abc" becomes "Basic ****"; any other scheme is returned whole.
  return std::string(scheme) + " ****";
}

// The outgoing header block with its Authorization line as the trace shows it.
std::string TracedHeaderBlock(std::string_view block) {
  static constexpr std::string_view kAuthorization = "Authorization:";
  std::string out;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    end = end == std::string_view::npos ? block.size() : end + 1;
    const std::string_view line = block.substr(pos, end - pos);
    pos = end;
    if (!StartsWithNoCase(line, kAuthorization)) {
      out += line;
      continue;
    }
    const std::string value = TrimControls(line.substr(kAuthorization.size()));
    // The Authorization line's CR/LF tail is copied back after the rewritten value.
    const size_t lineEnd = line.find_first_of("\r\n");
    out += std::string(kAuthorization) + " " + TracedAuthorization(value);
    if (lineEnd != std::string_view::npos) out += line.substr(lineEnd);
  }
  return out;
}

// Adds a summary for authentication headers. For outgoing Authorization it gives the user name and
// the masked credential; for incoming WWW-Authenticate it gives only the first word, the offered
// scheme. The offsets 14 and 17 are the lengths of those two header names.
void TraceHeaders(Transfer& t, std::string_view block, bool outgoing) {
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    const std::string line = TrimControls(block.substr(pos, end - pos));
    // Steps past the LF; at the end, pos goes one past size and the loop stops.
    pos = end + 1;
    if (outgoing && StartsWithNoCase(line, "Authorization:")) {
      t.Poster->Debug("");
      t.Poster->Debug(">>>>>>>>>>>>HTTPAUTHORIZATION:");
      t.Poster->Debug("Authenticated with user name " + t.Request->UserName);
      t.Poster->Debug(TracedAuthorization(TrimControls(std::string_view(line).substr(14))));
    } else if (!outgoing && StartsWithNoCase(line, "WWW-Authenticate:")) {
      const std::string value = TrimControls(std::string_view(line).substr(17));
      t.Poster->Debug("");
      t.Poster->Debug(">>>>>>>>>>>SELECTAUTHENTICATION:");
      t.Poster->Debug(value.substr(0, value.find(' ')));
    }
  }
}

// libcurl's verbose callback. It must return 0, and types not listed here (such as TLS data) are
// not traced.
int TraceCurl(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view text(data, size);
  switch (type) {
    case CURLINFO_TEXT:
      t->Poster->Debug("");
      t->Poster->Debug(">>>>>>>>>>>>>STATUS:");
      t->Poster->Debug(text);
      break;
    case CURLINFO_HEADER_OUT:
      TraceHeaders(*t, text, true);
      t->Poster->Debug("");
      t->Poster->Debug(">>>>>>>>>>>>>SEND:");
      // The raw header block is traced only through TracedHeaderBlock, so a Basic credential never
      // reaches OnDebug as it was sent.
      t->Poster->Debug(TracedHeaderBlock(text));
      break;
    case CURLINFO_DATA_OUT:
      t->Poster->Debug("");
      t->Poster->Debug(">>>>>>>>>>>>>SEND:");
      t->Poster->Debug(text);
      break;
    case CURLINFO_HEADER_IN:
      TraceHeaders(*t, text, false);
      // Incoming headers get both the authentication summary and the plain RECEIVE dump.
      [[fallthrough]];
    case CURLINFO_DATA_IN:
      t->Poster->Debug("");
      t->Poster->Debug(">>>>>>>>>>>>>RECEIVE:");
      t->Poster->Debug(text);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

// Converts the Windows-1252 text to UTF-8 first and then escapes byte by byte. A space (0x20)
// becomes "%20": the high nibble 2 and the low nibble 0 index kHex. The reserve covers the worst
// case of three output bytes per input byte.
std::string ParamsEncode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = Cp1252ToUtf8(value);
  std::string out;
  out.reserve(utf8.size() * 3);
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Only the part after the first "=" is encoded. The name, including its "=", is appended
// unchanged, so "m=a=b" gives "m=a%3Db". The final trim only affects the start of the first line
// and the end of the last.
std::string BuildQuery(const std::vector<std::string>& parameters) {
  std::string query;
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (i > 0) query += '&';
    const std::string& line = parameters[i];
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      query += line;
    } else {
      query.append(line, 0, eq + 1);
      query += ParamsEncode(std::string_view(line).substr(eq + 1));
    }
  }
  return TrimControls(query);
}

// Unlike BuildQuery, names are encoded too, and a line without "=" is encoded as a whole. The
// separator is added only once body holds something.
std::string BuildFormBody(const std::vector<std::string>& parameters) {
  std::string body;
  for (const std::string& line : parameters) {
    if (!body.empty()) body += '&';
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      body += ParamsEncode(line);
    } else {
      body += ParamsEncode(std::string_view(line).substr(0, eq));
      body += '=';
      body += ParamsEncode(std::string_view(line).substr(eq + 1));
    }
  }
  return body;
}

// Always returns at least one element: an empty text gives one empty line. Empty lines inside the
// text give no pieces, so they vanish.
std::vector<std::string> TraceLines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) {
    lines.emplace_back();
    return lines;
  }
  size_t pos = 0;
  // Uses <= so that text after the last break is also handled. A trailing break leaves pos at size
  // for one pass that adds nothing.
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    for (size_t p = 0; p < line.size(); p += kTracePieceLength)
      lines.emplace_back(line.substr(p, kTracePieceLength));
    // A CR directly followed by LF counts as one break, so "\r\n" does not make an extra empty
    // line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
      ++end;
    pos = end + 1;
  }
  return lines;
}

THTTPPosterThread::THTTPPosterThread(THttpPosterLimits limits)
    : TBaseThread("HttpPoster"), limits_(limits) {
  // Global libcurl setup must come before the first handle is created.
  InitCurlOnce();
  multi_ = curl_multi_init();
}

THTTPPosterThread::~THTTPPosterThread() {
  // The worker must have stopped before the multi handle it uses is freed.
  Stop();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void THTTPPosterThread::Resume() {
  // exchange makes sure Start runs once, however often Resume is called.
  if (started_.exchange(true)) return;
  Start();
}

void THTTPPosterThread::Stop() {
  TerminateAndWake();
  // Interrupts a curl_multi_poll in progress, so Perform sees Terminated at once rather than after
  // its poll wait.
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
  // Once the worker has finished, the queue can be cleared without racing RunQueue; the leftover
  // requests are never sent.
  WaitFor();
  TMutexLock guard(QueueLock);
  Queue.clear();
}

void THTTPPosterThread::Submit(const std::string& url, const std::vector<std::string>& parameters,
                               const std::string& userName, const std::string& password,
                               const std::string& method) {
  {
    TMutexLock guard(QueueLock);
    // When 100 requests wait, a new one is dropped without a trace, but the worker is still woken.
    if (Queue.size() < kMaxQueue)
      Queue.push_back(THTTPPostInfo{url, parameters, userName, password, method});
  }
  WakeEvent.Set();
}

size_t THTTPPosterThread::QueueCount() const {
  TMutexLock guard(QueueLock);
  return Queue.size();
}

void THTTPPosterThread::Debug(std::string_view text) {
  // With no handler set, the text is not even split.
  if (!OnDebug) return;
  for (const std::string& line : TraceLines(text)) OnDebug(line);
}

void THTTPPosterThread::DoWork() {
  if (!Terminated()) RunQueue();
  // Sleeps until Submit sets WakeEvent; the queue has already been emptied by RunQueue.
  if (!Terminated()) WakeEvent.Wait();
}

void THTTPPosterThread::RunQueue() {
  while (!Terminated()) {
    THTTPPostInfo request;
    {
      TMutexLock guard(QueueLock);
      if (Queue.empty()) return;
      request = std::move(Queue.front());
      // The request is moved out under the lock, so Submit is never blocked while a transfer runs.
      Queue.erase(Queue.begin());
    }
    Execute(request);
    // Counted whether the request was sent, failed or skipped for an empty URL.
    done_.fetch_add(1);
  }
}

void THTTPPosterThread::Execute(const THTTPPostInfo& request) {
  // An empty URL is skipped with no trace at all.
  if (request.URL.empty()) return;
  // Method is compared in upper case, so "get" and "Get" also choose GET; any other value, empty
  // included, posts.
  const bool get = UpperCase(request.Method) == "GET";
  std::string url = request.URL;
  std::string body;
  if (get) {
    // The "?" is added even with no parameters, so an empty list gives "url?".
    url += "?" + BuildQuery(request.Parameters);
    Debug("");
    Debug("############### HTTPPost Get");
    Debug("Complete URL of command: " + url);
  } else {
    body = BuildFormBody(request.Parameters);
    std::string lines;
    // The raw parameter lines, CRLF-joined so TraceLines shows one per row.
    for (const std::string& p : request.Parameters) lines += p + "\r\n";
    Debug("");
    Debug("############### HTTPPost Post");
    Debug("Complete URL of command: " + url);
    Debug("Parameters of command: " + lines);
  }

  CURL* easy = curl_easy_init();
  if (!easy) {
    Debug("HTTPPoster/Submit ECurlError: cannot create a transfer, " + request.URL);
    return;
  }
  // t lives on this stack frame; every callback below points at it, so it must outlive Perform.
  Transfer t{this, &request, limits_.MaxResponseBytes, 0, false, {}};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Limits the URL to HTTP and HTTPS; an ftp URL fails as an unsupported protocol.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which a worker thread needs.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Every request has a connection of its own, closed after the answer
  // (an NTLM exchange keeps its connection until it is done).
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits_.ConnectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.TotalTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, TraceCurl);
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &t);
  if (!request.UserName.empty() || !request.Password.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, request.UserName.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, request.Password.c_str());
    // CURLAUTH_ANY lets libcurl pick among the schemes the server offers, which can cost a first
    // 401 round trip. Credentials are set only when a user name or a password is given.
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
  if (get) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes, so body need not
    // outlive the call.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }

  std::string errorText;
  if (!Perform(easy, errorText)) {
    // A size-cap abort surfaces as a libcurl write error; it is replaced by a clearer message.
    if (t.TooLarge)
      errorText = "ECurlError: the response is larger than " +
                  std::to_string(limits_.MaxResponseBytes) + " bytes";
  } else {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed, so a 3xx also counts as a failure, as does every status outside
    // 200 to 299. The status line is preferred, with the bare code used when none was read.
    if (status < 200 || status >= 300) {
      errorText = "EHttpStatus: " + (t.StatusLine.empty() ? std::to_string(status) : t.StatusLine);
    }
  }
  curl_easy_cleanup(easy);
  // The error names request.URL, without the query added for GET.
  if (!errorText.empty()) Debug("HTTPPoster/Submit " + errorText + ", " + request.URL);
}

// The transfer runs through the multi handle rather than a blocking easy perform, so the loop can
// check Terminated and be woken by Stop. The handle is removed from the multi handle on every
// return path, so Execute can clean it up.
bool THTTPPosterThread::Perform(void* handle, std::string& errorText) {
  auto* multi = static_cast<CURLM*>(multi_);
  auto* easy = static_cast<CURL*>(handle);
  curl_multi_add_handle(multi, easy);
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      // A multi handle failure has no easy-handle result, so it is reported as a failed init.
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    // All pending messages are read, but only this handle's DONE message ends the wait.
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (Terminated()) {
      errorText = "ECurlError: stopped, the writer is shutting down";
      curl_multi_remove_handle(multi, easy);
      return false;
    }
    // Waits up to 1000 ms for socket activity or a curl_multi_wakeup from Stop.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (Terminated()) {
      errorText = "ECurlError: stopped, the writer is shutting down";
      curl_multi_remove_handle(multi, easy);
      return false;
    }
  }
  curl_multi_remove_handle(multi, easy);
  if (result != CURLE_OK) {
    errorText = std::string("ECurlError: ") + curl_easy_strerror(result);
    return false;
  }
  return true;
}

}  // namespace quorin
