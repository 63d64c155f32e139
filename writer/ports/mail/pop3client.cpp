/*
 * Runs a POP3 session over one libcurl easy handle and reports a protocol trail with the
 * credentials masked. Each TPop3Session command goes through Perform, which points the shared Impl
 * at the caller's buffer, runs the transfer, and then reads back the size, connection and stop
 * state that the WriteBody, Progress and Debug callbacks recorded in Impl. A stop is latched once
 * in Impl as a deadline, and that deadline bounds every later command; Quit lifts the bound for a
 * timed QUIT of its own. Debug passes each command and reply line through TCredentialMask, whose
 * AUTH state carries from one line to the next. ParsePop3Listing turns LIST and UIDL answers into
 * numbered entries.
 */
#include "writer/ports/mail/pop3client.h"

#include <curl/curl.h>

#include <algorithm>
#include <optional>

#include "common/text.h"
#include "platform/curlinit.h"

namespace quorin {
namespace {

// Standard Base64 with "=" padding. Each group of three bytes gives four characters; a tail of one
// byte gives two characters and "==", and a tail of two bytes gives three characters and "=". For
// example, 4 input bytes give 4 + 4 = 8 characters.
std::string Base64(std::string_view in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v =
        (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

TCredentialMask::TCredentialMask(std::string user, std::string password) {
  // With an empty password no secret is kept, so Scrub leaves every line unchanged.
  if (password.empty()) return;
  // The three Base64 forms cover the AUTH payloads a log-in may send: the PLAIN payload with an
  // empty identity, the PLAIN payload with the user as identity, and the password alone. The raw
  // password is masked as well.
  secrets_.push_back(Base64(std::string(1, '\0') + user + std::string(1, '\0') + password));
  secrets_.push_back(Base64(user + std::string(1, '\0') + user + std::string(1, '\0') + password));
  secrets_.push_back(Base64(password));
  secrets_.push_back(std::move(password));
}

std::string TCredentialMask::Scrub(std::string text) const {
  for (const std::string& secret : secrets_) {
    if (secret.empty()) continue;
    // The search resumes 4 characters after the match, which is just past the "****" written in
    // its place. A masked spot is therefore never searched again.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 4))
      text.replace(at, secret.size(), "****");
  }
  return text;
}

std::string TCredentialMask::Client(std::string_view line) {
  // Commands are matched in upper case, so "pass" and "Pass" are masked as well.
  const std::string upper = UpperAscii(line);
  if (StartsWith(upper, "PASS")) return "PASS ****";
  if (StartsWith(upper, "APOP")) {
    // Keeps "APOP" and the user name up to the blank after them, and masks the digest that
    // follows.
    const std::size_t blank = line.find(' ', 5);
    return std::string(line.substr(0, blank)) + " ****";
  }
  if (StartsWith(upper, "AUTH")) {
    // Every client line after AUTH is taken as a payload and masked whole, until a server line
    // ends the exchange.
    inAuth_ = true;
    const std::size_t mech = line.find(' ');
    const std::size_t payload = mech == std::string_view::npos ? mech : line.find(' ', mech + 1);
    // With no initial response after the mechanism, only the known secrets are scrubbed from the
    // line.
    if (payload == std::string_view::npos) return Scrub(std::string(line));
    return std::string(line.substr(0, payload)) + " ****";
  }
  if (inAuth_) return "****";
  return Scrub(std::string(line));
}

std::string TCredentialMask::Server(std::string_view line) {
  // A "+" continuation leaves the exchange open; a final "+OK" or "-ERR" closes it.
  if (StartsWith(line, "+OK") || StartsWith(line, "-ERR")) inAuth_ = false;
  return Scrub(std::string(line));
}

std::vector<TPop3Entry> ParsePop3Listing(std::string_view text) {
  std::vector<TPop3Entry> entries;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    int32_t n = 0;
    // At most 9 digits keeps n below 1,000,000,000, within int32_t. A zero, a sign or any other
    // character skips the line.
    bool digits = blank > 0 && blank <= 9;
    for (std::size_t i = 0; digits && i < blank; ++i) {
      if (line[i] < '0' || line[i] > '9') digits = false;
      n = n * 10 + (line[i] - '0');
    }
    if (!digits || n <= 0) continue;
    std::string_view value = line.substr(blank + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    entries.push_back({n, std::string(value)});
  }
  return entries;
}

struct TPop3Session::Impl {
  CURL* Handle = nullptr;
  TPop3Settings Settings;
  // Holds no secrets until the constructor replaces it with one built from the settings.
  TCredentialMask Mask{"", ""};
  std::string BaseUrl;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  // The transfer in progress.
  std::string* Body = nullptr;
  int64_t MaxBytes = 0;
  bool TooLarge = false;
  // A QUIT on a stop: ended by its time limit, not by Cancelled.
  bool IgnoreCancelled = false;
  // Set when Cancelled was first seen true: commands end by then.
  std::optional<std::chrono::steady_clock::time_point> StopBy;
  std::string Pending[2];  // partial trail lines per direction

  // True once Cancelled was seen true (StopBy set then).
  bool Stopping() {
    // Latches the first time Cancelled is seen true, so the deadline is now + StopGrace and never
    // moves after that.
    if (!StopBy && Settings.Cancelled && Settings.Cancelled())
      StopBy = std::chrono::steady_clock::now() + Settings.StopGrace;
    return StopBy.has_value();
  }
  // The transfer in progress: bytes moved so far and when they last grew.
  curl_off_t Moved = 0;
  std::chrono::steady_clock::time_point LastMoved;

  void TrailLine(TPop3Direction d, std::string_view line) {
    // Info lines from libcurl go to the trail unmasked; client and server lines go through the
    // mask.
    if (!Settings.Trail) return;
    if (d == TPop3Direction::Client)
      Settings.Trail(d, Mask.Client(line));
    else if (d == TPop3Direction::Server)
      Settings.Trail(d, Mask.Server(line));
    else
      Settings.Trail(d, line);
  }
};

namespace {

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* impl = static_cast<TPop3Session::Impl*>(user);
  const size_t n = size * count;
  // With no buffer attached, received data is accepted and dropped.
  if (!impl->Body) return n;
  // Example: MaxBytes 2000, 1900 bytes held, a 200-byte chunk gives 2100 > 2000. Returning 0, less
  // than the chunk, makes libcurl end the transfer with a write error.
  if (static_cast<int64_t>(impl->Body->size() + n) > impl->MaxBytes) {
    impl->TooLarge = true;
    return 0;
  }
  impl->Body->append(data, n);
  return n;
}

// A command on the wire that nothing moved for this long on a stop will
// not end within the grace: it is cut at once.
constexpr std::chrono::milliseconds kIdleOnStop{200};

int Progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* impl = static_cast<TPop3Session::Impl*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (dlnow + ulnow != impl->Moved) {
    impl->Moved = dlnow + ulnow;
    impl->LastMoved = now;
  }
  // A QUIT under Quit's own time limit is never cut here. Otherwise, after a stop, a transfer is
  // cut once the grace has passed or once 200 ms pass without a byte moving.
  if (impl->IgnoreCancelled || !impl->Stopping()) return 0;
  return now >= *impl->StopBy || now - impl->LastMoved >= kIdleOnStop ? 1 : 0;
}

int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* impl = static_cast<TPop3Session::Impl*>(user);
  if (!impl->Settings.Trail) return 0;
  TPop3Direction d;
  // Message data (CURLINFO_DATA_IN) never reaches the trail; only commands, replies and libcurl's
  // notes do.
  switch (type) {
    case CURLINFO_HEADER_OUT:
      d = TPop3Direction::Client;
      break;
    case CURLINFO_HEADER_IN:
      d = TPop3Direction::Server;
      break;
    case CURLINFO_TEXT:
      d = TPop3Direction::Info;
      break;
    default:
      return 0;
  }
  std::string_view text(data, size);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // One chunk may hold several lines. Each is sent to the trail without its CR LF, and a piece
    // with no LF at its end is sent as it is.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    impl->TrailLine(d, line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}

}  // namespace

TPop3Session::TPop3Session(TPop3Settings settings) : impl_(std::make_unique<Impl>()) {
  InitCurlOnce();
  impl_->Settings = std::move(settings);
  impl_->Mask = TCredentialMask(impl_->Settings.User, impl_->Settings.Password);
  impl_->BaseUrl =
      "pop3://" + impl_->Settings.Host + ":" + std::to_string(impl_->Settings.Port) + "/";
  CURL* h = curl_easy_init();
  impl_->Handle = h;
  // With no handle the options are not set; Perform then reports the failure for every command.
  if (!h) return;
  // Signals are not used for timeouts, which a handle used on a worker thread needs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "pop3");
  curl_easy_setopt(h, CURLOPT_USERNAME, impl_->Settings.User.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, impl_->Settings.Password.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long{impl_->Settings.ConnectTimeoutSeconds});
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, long{impl_->Settings.StallTimeoutSeconds});
  // A rate under 1 byte/s for StallTimeoutSeconds ends a stalled transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long{impl_->Settings.StallTimeoutSeconds});
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl_->ErrorBuffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, impl_.get());
  // Progress is only called with NOPROGRESS off, and it is how a stop gets checked during a
  // transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, impl_.get());
  if (impl_->Settings.Trail) {
    // The debug callback only runs in verbose mode, so both are turned on only when a trail is
    // wanted.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Debug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, impl_.get());
  }
}

TPop3Session::~TPop3Session() {
  FreeCurlWithoutWaiting(impl_->Handle);
}

bool TPop3Session::Perform(const std::string& path, const char* command, bool noBody,
                           std::string& body, int64_t maxBytes, bool& tooLarge,
                           std::string& error) {
  CURL* h = impl_->Handle;
  if (!h) {
    error = "libcurl could not be set up";
    connectionLost_ = true;
    return false;
  }
  // After a stop a command still goes out while the grace lasts, bounded
  // by what is left of it (QUIT has a time limit of its own).
  const bool stopping = !impl_->IgnoreCancelled && impl_->Stopping();
  if (stopping) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *impl_->StopBy - std::chrono::steady_clock::now());
    // Once the grace is spent, no command is sent and the call fails at once with "Stopped".
    if (left.count() <= 0) {
      error = "Stopped";
      return false;
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(left.count()));
  }
  // An empty path with no custom request makes libcurl send LIST; a message number makes it send
  // RETR.
  const std::string url = impl_->BaseUrl + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, command);
  // DELE and QUIT get a one-line answer, and NOBODY tells libcurl not to wait for a multi-line
  // body.
  curl_easy_setopt(h, CURLOPT_NOBODY, noBody ? 1L : 0L);
  body.clear();
  impl_->Body = &body;
  impl_->MaxBytes = maxBytes;
  impl_->TooLarge = false;
  impl_->Moved = 0;
  impl_->LastMoved = std::chrono::steady_clock::now();
  impl_->ErrorBuffer[0] = 0;
  const CURLcode code = curl_easy_perform(h);
  // A timeout of 0 means none, so the next command runs without the stop's limit.
  if (stopping) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
  impl_->Body = nullptr;
  tooLarge = impl_->TooLarge;
  // libcurl replaces a connection it finds dead without a word; the
  // deletions made on the old one are gone with it.
  long connects = 0;
  // A positive count means this transfer opened a new connection. After the first one, any further
  // new connection marks that deletions made earlier are lost.
  if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0) {
    if (connected_) reconnected_ = true;
    connected_ = true;
  }
  if (code == CURLE_OK) return true;
  connectionLost_ = true;
  error = impl_->ErrorBuffer[0] ? impl_->ErrorBuffer : curl_easy_strerror(code);
  // A transfer cut by Progress, or one that ran into the remaining grace, is reported as "Stopped"
  // rather than libcurl's text.
  if (code == CURLE_ABORTED_BY_CALLBACK || (stopping && code == CURLE_OPERATION_TIMEDOUT))
    error = "Stopped";
  return false;
}

bool TPop3Session::List(std::vector<TPop3Entry>& sizes, std::string& error) {
  std::string body;
  bool tooLarge = false;
  // Listings are capped at 64 << 20 = 67,108,864 bytes; a cut listing fails the call.
  if (!Perform("", nullptr, false, body, int64_t{64} << 20, tooLarge, error)) return false;
  sizes = ParsePop3Listing(body);
  return true;
}

bool TPop3Session::Uidl(std::vector<TPop3Entry>& ids, std::string& error) {
  std::string body;
  bool tooLarge = false;
  if (!Perform("", "UIDL", false, body, int64_t{64} << 20, tooLarge, error)) return false;
  ids = ParsePop3Listing(body);
  return true;
}

bool TPop3Session::Retrieve(int32_t n, int64_t maxBytes, std::string& raw, bool& tooLarge,
                            std::string& error) {
  return Perform(std::to_string(n), nullptr, false, raw, maxBytes, tooLarge, error);
}

bool TPop3Session::Delete(int32_t n, std::string& error) {
  std::string body;
  bool tooLarge = false;
  // A limit of 0 is enough, since with NOBODY set no message body is expected.
  return Perform(std::to_string(n), "DELE", true, body, 0, tooLarge, error);
}

TPop3Quit TPop3Session::Quit(std::string& error, std::chrono::milliseconds grace) {
  CURL* h = impl_->Handle;
  // Without a live connection a QUIT would open a new one, which does not carry this session's
  // deletions.
  if (!h || !CurlKeepsConnection(h)) return TPop3Quit::NoConnection;
  const bool stopping = impl_->Settings.Cancelled && impl_->Settings.Cancelled();
  if (stopping) {
    // Perform's stop deadline may already be spent, which would stop QUIT from going out. QUIT
    // bypasses that deadline and gets at least 1 ms instead, since a timeout of 0 would mean no
    // limit at all.
    impl_->IgnoreCancelled = true;
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(long(grace.count()), 1L));
  }
  std::string body;
  bool tooLarge = false;
  const bool done = Perform("", "QUIT", true, body, 0, tooLarge, error);
  impl_->IgnoreCancelled = false;
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
  // A new connection at any point in the session means the deletions were lost, even if the QUIT
  // itself was answered.
  if (reconnected_) return TPop3Quit::NoConnection;
  return done ? TPop3Quit::Done : TPop3Quit::Failed;
}

}  // namespace quorin
