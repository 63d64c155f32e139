// A POP3 session through libcurl: list sizes and unique ids, fetch a
// message whole (bounded), delete one. Deletions take effect at Quit; a
// session cut before that keeps every message. Destruction never waits for
// the server.
//
// The protocol trail goes to a callback with the password and every
// authentication payload masked.
//
// Threads: one session belongs to one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

enum class TPop3Direction { Client, Server, Info };

struct TPop3Settings {
  std::string Host;
  int32_t Port = 110;
  std::string User;
  std::string Password;
  int32_t ConnectTimeoutSeconds = 10;
  // No byte for this long ends a command or a transfer.
  int32_t StallTimeoutSeconds = 30;
  // Polled at least once a second during every call. Once it turns true
  // the command in progress, and those that follow, get StopGrace to end
  // (a command cut half-way takes the connection, and the session's
  // deletions, with it); then the call ends.
  std::function<bool()> Cancelled;
  std::chrono::milliseconds StopGrace{500};
  // The protocol trail, credentials masked.
  std::function<void(TPop3Direction, std::string_view)> Trail;
};

// Masks what a client line of the log-in gives away; state carries over
// from line to line (an AUTH exchange spans several).
class TCredentialMask {
 public:
  TCredentialMask(std::string user, std::string password);
  std::string Client(std::string_view line);
  std::string Server(std::string_view line);

 private:
  std::string Scrub(std::string text) const;
  std::vector<std::string> secrets_;
  bool inAuth_ = false;
};

// "n value" lines of a LIST or UIDL answer.
struct TPop3Entry {
  int32_t Number = 0;
  std::string Value;
};
std::vector<TPop3Entry> ParsePop3Listing(std::string_view text);

enum class TPop3Quit {
  Done,          // the server answered QUIT: the session's deletions took effect
  NoConnection,  // the session's connection was lost on the way: none did
  Failed,        // refused or unanswered: the deletions may or may not have
};

class TPop3Session {
 public:
  explicit TPop3Session(TPop3Settings settings);
  ~TPop3Session();
  TPop3Session(const TPop3Session&) = delete;
  TPop3Session& operator=(const TPop3Session&) = delete;

  bool List(std::vector<TPop3Entry>& sizes, std::string& error);
  bool Uidl(std::vector<TPop3Entry>& ids, std::string& error);
  // The message as it came (dot-stuffing undone); fails when it grows
  // beyond maxBytes (tooLarge set) or the transfer did not complete.
  bool Retrieve(int32_t n, int64_t maxBytes, std::string& raw, bool& tooLarge, std::string& error);
  bool Delete(int32_t n, std::string& error);
  // Ends the session with QUIT, which makes the deletions take effect;
  // nothing to do when the connection is gone already, since a new one
  // would not carry the deletions. A QUIT begun after Cancelled turned true
  // gets up to grace for its answer, so a stop keeps what was deleted.
  TPop3Quit Quit(std::string& error,
                 std::chrono::milliseconds grace = std::chrono::milliseconds(500));
  // The last failure came from the connection, not from one command.
  bool ConnectionLost() const { return connectionLost_; }

  // The libcurl handle and what its callbacks share.
  struct Impl;

 private:
  bool Perform(const std::string& path, const char* command, bool noBody, std::string& body,
               int64_t maxBytes, bool& tooLarge, std::string& error);
  std::unique_ptr<Impl> impl_;
  bool connectionLost_ = false;
  bool connected_ = false;
  // A command went over a new connection: the session's deletions are lost.
  bool reconnected_ = false;
};

}  // namespace quorin
