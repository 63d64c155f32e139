/*
 * Tests the pure helpers (encoding, trace splitting, the bounded trace, the queue cap) and then
 * the poster against a local HTTP peer. The peer's CGI scripts append each request to
 * requests.log, and Requests parses that file back. The peer cases check methods and encodings on
 * the wire, one connection per request, Basic and Digest authentication, password masking in the
 * trace, error traces for bad answers and addresses, a total time-out, and a prompt Stop.
 */
#include "writer/actions/http/httpposter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>

#include "common/testsupport/lighttpd_peer.h"
#include "common/testsupport/loopback.h"
#include "common/testsupport/test_support.h"
#include "writer/actions/http/httptrace.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;
using testing::LighttpdPeer;
using testing::TempDir;
using testing::WaitUntil;

TEST(HttpPoster, QueryEncodesValuesOnly) {
  struct Case {
    std::vector<std::string> params;
    const char* query;
  };
  const Case cases[] = {
      {{}, ""},
      {{"a=1", "b=x y"}, "a=1&b=x%20y"},
      {{"v=&b=2"}, "v=%26b%3D2"},                        // a value adds no parameter
      {{"v=1\r\nX-Evil: 1"}, "v=1%0D%0AX-Evil%3A%201"},  // nor a header line
      {{"plain", "a=1"}, "plain&a=1"},                   // lines without "=" stay
      {{"  n=", "m=a=b"}, "n=&m=a%3Db"},                 // trimmed; only the first "=" splits
      {{"t=\xe4\x80+"}, "t=%C3%A4%E2%82%AC%2B"},         // Windows-1252 as UTF-8
  };
  // The streamed case text names the failing row.
  for (const Case& c : cases) EXPECT_EQ(BuildQuery(c.params), c.query) << c.query;
  EXPECT_EQ(BuildFormBody({"na me=x&y", "z"}), "na%20me=x%26y&z");
}

TEST(HttpPoster, TraceTextIsCutIntoLinesOf130) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(TraceLines(""), Lines{""});
  // 131 characters give one full row of 130 and a remainder of 1.
  EXPECT_EQ(TraceLines(std::string(131, 'a')), (Lines{std::string(130, 'a'), "a"}));
  // 300 = 130 + 130 + 40.
  EXPECT_EQ(TraceLines(std::string(300, 'b')),
            (Lines{std::string(130, 'b'), std::string(130, 'b'), std::string(40, 'b')}));
  // The CRLF pair is one break, the blank line is dropped, and the trailing LF adds nothing.
  EXPECT_EQ(TraceLines("one\r\n\r\ntwo\n"), (Lines{"one", "two"}));
}

TEST(HttpPoster, TraceKeepsTheNewestLines) {
  THttpTrace trace(3);
  // With a cap of 3, the fourth line pushes out "1".
  for (const char* l : {"1", "2", "3", "4"}) trace.AddLine(l);
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(trace.Tail(1), std::vector<std::string>{"4"});
  trace.Clear();
  EXPECT_EQ(trace.Count(), 0u);
}

TEST(HttpPoster, QueueHoldsAHundredWhileSuspended) {
  THTTPPosterThread poster;
  // The poster is never resumed, so nothing connects; the 101st request is dropped at the cap.
  for (int i = 0; i < 101; ++i) poster.Submit("http://127.0.0.1:1/", {}, "", "", "GET");
  EXPECT_TRUE(poster.Suspended());
  EXPECT_EQ(poster.QueueCount(), THTTPPosterThread::kMaxQueue);
  poster.Stop();  // queued requests go unsent
  EXPECT_EQ(poster.QueueCount(), 0u);
}

// What the recording script saw, one block per request.
struct Recorded {
  // Filled from the log's "key=value" lines; peerPort comes from the "peer" key.
  std::string method, uri, user, auth, peerPort, body;
};

class HttpPosterPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.AddCgi("rec.cgi", RecordScript());
    // The same recorder script under each authenticated area, so a request is logged only if
    // authentication let it reach the script.
    peer_.AddCgi("basic/rec.cgi", RecordScript());
    peer_.AddCgi("digest/rec.cgi", RecordScript());
    // The status comes from the query with "code=" removed. The Location header is sent but never
    // followed, since the poster does not follow redirects.
    peer_.AddCgi("status.cgi",
                 "printf 'Status: %s\\r\\nLocation: /rec.cgi\\r\\nContent-Type: text/plain\\r\\n"
                 "\\r\\nstatus\\n' \"${QUERY_STRING#code=}\"\n");
    // 8,000,000 bytes of body, well above the default cap of 1048576.
    peer_.AddCgi("endless.cgi",
                 "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                 "head -c 8000000 /dev/zero | tr '\\000' x\n");
    peer_.SetUser("alice", "2cc98526f9e87e00075fbbc2a3a66356");  // password s3cret
    peer_.AddAuthArea({"/basic/", "basic"});
    peer_.AddAuthArea({"/digest/", "digest"});
    // A failed start shows the peer's error log.
    ASSERT_TRUE(peer_.Start()) << testing::ReadFile(dir_.File("error.log"));
  }

  std::string RecordScript() const {
    // Each request appends one block that ends with an END line. The body is read only when
    // CONTENT_LENGTH is set, so a GET logs an empty body.
    return "{ printf 'method=%s\\nuri=%s\\nuser=%s\\nauth=%s\\npeer=%s\\nbody=' "
           "\"$REQUEST_METHOD\" \"$REQUEST_URI\" \"$REMOTE_USER\" \"$AUTH_TYPE\" \"$REMOTE_PORT\"\n"
           "  [ -n \"$CONTENT_LENGTH\" ] && head -c \"$CONTENT_LENGTH\"\n"
           "  printf '\\nEND\\n'; } >> " +
           dir_.File("requests.log") +
           "\n"
           "printf 'Content-Type: text/plain\\r\\n\\r\\nok\\n'\n";
  }

  std::vector<Recorded> Requests() const {
    std::vector<Recorded> out;
    const std::string log = testing::ReadFile(dir_.File("requests.log"));
    Recorded r;
    size_t pos = 0;
    while (pos < log.size()) {
      size_t end = log.find('\n', pos);
      // A partial last line means a block is still being written; it is left for the next call.
      if (end == std::string::npos) break;  // still being written
      const std::string line = log.substr(pos, end - pos);
      pos = end + 1;
      // rfind from position 0 is a prefix test; it fills the field and returns true on a match.
      auto take = [&](const char* key, std::string& field) {
        const std::string k = std::string(key) + "=";
        if (line.rfind(k, 0) != 0) return false;
        field = line.substr(k.size());
        return true;
      };
      if (line == "END") {
        // A block is added only at END, so Requests never returns a half-written request.
        out.push_back(r);
        r = {};
      } else if (!take("method", r.method) && !take("uri", r.uri) && !take("user", r.user) &&
                 !take("auth", r.auth) && !take("peer", r.peerPort)) {
        take("body", r.body);
      }
    }
    return out;
  }

  bool WaitForRequests(size_t n) {
    // Polls the log until n blocks exist or 20 s pass.
    return WaitUntil([&] { return Requests().size() >= n; }, 20s);
  }

  // A poster whose trace goes to trace_; started.
  std::unique_ptr<THTTPPosterThread> StartPoster(THttpPosterLimits limits = {}) {
    auto poster = std::make_unique<THTTPPosterThread>(limits);
    // OnDebug is set before Resume, so the worker never reads it while it is being assigned.
    poster->OnDebug = [this](const std::string& l) { trace_.AddLine(l); };
    poster->Resume();
    return poster;
  }

  bool TraceHas(const std::string& part) const {
    for (const std::string& l : trace_.Lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  bool WaitForTrace(const std::string& part) {
    return WaitUntil([&] { return TraceHas(part); }, 20s);
  }
  bool WaitDone(THTTPPosterThread& p, size_t n) {
    return WaitUntil([&] { return p.DoneCount() >= n; }, 20s);
  }

  TempDir dir_;
  LighttpdPeer peer_{dir_.Path()};
  THttpTrace trace_;
};

TEST_F(HttpPosterPeer, GetAndPostCarryEncodedParameters) {
  auto poster = StartPoster();
  // Lower-case "get" still selects GET; the value "&d=e" is escaped whole.
  poster->Submit(peer_.Url("rec.cgi"), {"a=1", "b=x y", "c=&d=e"}, "", "", "get");
  poster->Submit(peer_.Url("rec.cgi"), {"temp=21", "t=21 deg&x=1"}, "", "", "Post");
  poster->Submit(peer_.Url("rec.cgi"), {}, "", "", "GET");
  // Not GET, so the poster sends a form POST.
  poster->Submit(peer_.Url("rec.cgi"), {"m=put"}, "", "", "PUT");  // anything but GET posts
  poster->Submit(peer_.Url("rec.cgi"), {"m=none"}, "", "", "");
  ASSERT_TRUE(WaitForRequests(5));
  const std::vector<Recorded> r = Requests();
  EXPECT_EQ(r[0].method, "GET");
  EXPECT_EQ(r[0].uri, "/rec.cgi?a=1&b=x%20y&c=%26d%3De");
  EXPECT_EQ(r[1].method, "POST");
  EXPECT_EQ(r[1].body, "temp=21&t=21%20deg%26x%3D1");
  // An empty parameter list still ends the URL with "?".
  EXPECT_EQ(r[2].uri, "/rec.cgi?");
  EXPECT_EQ(r[3].method, "POST");
  EXPECT_EQ(r[3].body, "m=put");
  EXPECT_EQ(r[4].method, "POST");
  // The script may log a request before the poster has finished tracing it, so the trace is
  // checked only after DoneCount reaches 5.
  ASSERT_TRUE(WaitDone(*poster, 5));
  EXPECT_TRUE(TraceHas("############### HTTPPost Get"));
  EXPECT_TRUE(TraceHas("############### HTTPPost Post"));
  EXPECT_TRUE(TraceHas("Complete URL of command: " + peer_.Url("rec.cgi?a=1&b=x%20y")));
  EXPECT_TRUE(TraceHas("Parameters of command: temp=21"));
  EXPECT_TRUE(TraceHas(">>>>>>>>>>>>>SEND:"));
  EXPECT_TRUE(TraceHas(">>>>>>>>>>>>>RECEIVE:"));
  // No request failed, so there is no error line.
  EXPECT_FALSE(TraceHas("HTTPPoster/Submit"));
}

TEST_F(HttpPosterPeer, EachRequestHasAConnectionOfItsOwn) {
  auto poster = StartPoster();
  for (int i = 0; i < 3; ++i) {
    poster->Submit(peer_.Url("rec.cgi"), {"n=" + std::to_string(i)}, "", "", "POST");
    poster->Submit(peer_.Url("rec.cgi"), {"n=" + std::to_string(i)}, "", "", "GET");
  }
  ASSERT_TRUE(WaitForRequests(6));
  // The connection is closed after each answer: the server sees each
  // request come from a port of its own.
  std::set<std::string> ports;
  for (const Recorded& r : Requests()) {
    EXPECT_FALSE(r.peerPort.empty());
    ports.insert(r.peerPort);
  }
  // Six distinct client ports mean no connection was reused.
  EXPECT_EQ(ports.size(), 6u);
}

TEST_F(HttpPosterPeer, BasicAndDigestAuthentication) {
  auto poster = StartPoster();
  poster->Submit(peer_.Url("basic/rec.cgi"), {"n=1"}, "alice", "s3cret", "GET");
  poster->Submit(peer_.Url("digest/rec.cgi"), {"n=2"}, "alice", "s3cret", "POST");
  // A wrong password and no credentials both end in 401 before the script runs, so only two
  // requests are logged.
  poster->Submit(peer_.Url("digest/rec.cgi"), {"n=3"}, "alice", "wrong", "GET");
  poster->Submit(peer_.Url("basic/rec.cgi"), {"n=4"}, "", "", "GET");
  ASSERT_TRUE(WaitDone(*poster, 4));
  const std::vector<Recorded> r = Requests();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].user, "alice");
  EXPECT_EQ(r[0].auth, "Basic");
  EXPECT_EQ(r[1].user, "alice");
  EXPECT_EQ(r[1].auth, "Digest");
  EXPECT_EQ(r[1].body, "n=2");
  EXPECT_TRUE(TraceHas(">>>>>>>>>>>>HTTPAUTHORIZATION:"));
  EXPECT_TRUE(TraceHas("Authenticated with user name alice"));
  EXPECT_TRUE(TraceHas(">>>>>>>>>>>SELECTAUTHENTICATION:"));
  // The error line carries the server's status line rather than the bare code.
  EXPECT_TRUE(TraceHas("HTTPPoster/Submit EHttpStatus: HTTP/1.1 401 Unauthorized, " +
                       peer_.Url("digest/rec.cgi")));
  EXPECT_TRUE(TraceHas("HTTPPoster/Submit EHttpStatus: HTTP/1.1 401 Unauthorized, " +
                       peer_.Url("basic/rec.cgi")));
}

// The trace shows how a request authenticated, never the password: not as
// it is, nor in the base64 of a Basic credential (alice:s3cret).
TEST_F(HttpPosterPeer, TheTraceNeverShowsThePassword) {
  auto poster = StartPoster();
  poster->Submit(peer_.Url("basic/rec.cgi"), {"n=1"}, "alice", "s3cret", "GET");
  poster->Submit(peer_.Url("basic/rec.cgi"), {"n=2"}, "alice", "s3cret", "POST");
  poster->Submit(peer_.Url("digest/rec.cgi"), {"n=3"}, "alice", "s3cret", "GET");
  ASSERT_TRUE(WaitDone(*poster, 3));
  ASSERT_EQ(Requests().size(), 3u);
  // The Basic value is masked both in the authorization summary and in the sent header block.
  EXPECT_TRUE(TraceHas("Basic ****"));
  EXPECT_TRUE(TraceHas("Authorization: Basic ****"));
  // The Digest value stays readable; it holds the user name but not the password.
  EXPECT_TRUE(TraceHas("Digest username=\"alice\""));
  // Checked over every line the trace still holds.
  for (const char* secret : {"s3cret", "YWpsD1J7wwRnmtZ1", "czNjcmV0"})
    EXPECT_FALSE(TraceHas(secret)) << secret;
}

TEST_F(HttpPosterPeer, BadAnswersAndAddressesAreTracedAndTheNextRequestGoesThrough) {
  auto poster = StartPoster();
  // A local port expected to have no listener, so the connection is refused.
  const int closedPort = testing::FreeLocalPort();
  struct Case {
    std::string url;
    std::vector<std::string> params;
    std::string trace;
  };
  const Case cases[] = {
      {peer_.Url("status.cgi"), {"code=302"}, "EHttpStatus: HTTP/1.1 302 Found, "},
      {peer_.Url("status.cgi"), {"code=404"}, "EHttpStatus: HTTP/1.1 404 Not Found, "},
      {peer_.Url("status.cgi"), {"code=503"}, "EHttpStatus: HTTP/1.1 503 Service Unavailable, "},
      {peer_.Url("endless.cgi"), {}, "ECurlError: the response is larger than"},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/", {}, "ECurlError: "},
      {"ht!tp://nowhere", {}, "ECurlError: "},
      {"ftp://127.0.0.1/x", {}, "ECurlError: "},
  };
  for (const Case& c : cases) {
    // Cleared per case so each check sees only that request's trace.
    trace_.Clear();
    const size_t done = poster->DoneCount();
    poster->Submit(c.url, c.params, "", "", "GET");
    ASSERT_TRUE(WaitDone(*poster, done + 1)) << c.url;
    EXPECT_TRUE(TraceHas("HTTPPoster/Submit " + c.trace)) << c.url;
  }
  trace_.Clear();
  const size_t done = poster->DoneCount();
  // The empty URL is skipped by Execute but still counted, hence the wait for done + 2 below.
  poster->Submit("", {"a=1"}, "", "", "GET");  // dropped without a trace
  poster->Submit(peer_.Url("rec.cgi"), {"after=1"}, "", "", "GET");
  ASSERT_TRUE(WaitForRequests(1));
  ASSERT_TRUE(WaitDone(*poster, done + 2));
  EXPECT_EQ(Requests()[0].uri, "/rec.cgi?after=1");
  // No error line from either the skipped request or the sent one.
  EXPECT_FALSE(TraceHas("HTTPPoster/Submit"));
}

// A server that takes the connection and never answers.
class SilentServer {
 public:
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(recorder_.Port()) + "/"; }

 private:
  quorin::testing::ConnectionRecorder recorder_;
};

TEST_F(HttpPosterPeer, StalledServerTimesOutAndTheNextRequestGoesThrough) {
  SilentServer silent;
  THttpPosterLimits limits;
  // Short enough that the silent server's request fails fast.
  limits.TotalTimeout = 300ms;
  auto poster = StartPoster(limits);
  poster->Submit(silent.Url(), {"a=1"}, "", "", "GET");
  poster->Submit(peer_.Url("rec.cgi"), {"b=2"}, "", "", "GET");
  // Requests run one at a time, so the peer is reached only after the silent request times out.
  ASSERT_TRUE(WaitForRequests(1));
  EXPECT_EQ(Requests()[0].uri, "/rec.cgi?b=2");
  EXPECT_TRUE(WaitForTrace("HTTPPoster/Submit ECurlError: Timeout was reached, " + silent.Url()));
}

TEST_F(HttpPosterPeer, StopDuringAStalledRequestReturnsPromptly) {
  SilentServer silent;
  THttpPosterLimits limits;
  // Time-outs of 600 s leave only Stop able to end the stalled request.
  limits.TotalTimeout = 600s;
  limits.ConnectTimeout = 600s;
  auto poster = StartPoster(limits);
  poster->Submit(silent.Url(), {}, "", "", "GET");
  poster->Submit(silent.Url(), {}, "", "", "GET");
  // Execute traces the URL before the transfer starts, so this shows the first request is under
  // way.
  ASSERT_TRUE(WaitForTrace("Complete URL of command: " + silent.Url()));
  const auto start = std::chrono::steady_clock::now();
  poster->Stop();
  // Far below the request's own time-out: the stop aborted it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  // The second request was still queued and is dropped by Stop.
  EXPECT_EQ(poster->QueueCount(), 0u);
}

}  // namespace
}  // namespace quorin
