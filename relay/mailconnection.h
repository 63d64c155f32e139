// One outgoing TCP connection of the relay, driven by the event loop: the
// owner starts it, hands it bytes to send and hears of its events through
// the callbacks. After Close no callback comes.
//
// Thread: the thread that runs the Qt event loop (the user-interface thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorin {

class MailConnection {
 public:
  virtual ~MailConnection() = default;

  // Resolves host (a dotted quad is taken as it is, "" is 127.0.0.1) and
  // starts connecting without blocking on the connection. False, with the
  // reason, when the host is not found or the connection cannot be started.
  virtual bool Connect(const std::string& host, uint16_t port, std::string& errorText) = 0;
  // Sends all of bytes: what the socket does not take at once goes out as
  // it can. False, with the reason, when the connection has failed.
  virtual bool Send(std::string_view bytes, std::string& errorText) = 0;
  virtual void Close() = 0;

  std::function<void(const std::string&)> DebugLog;
  std::function<void()> OnConnected;
  std::function<void(std::string_view)> OnData;
  // The connection failed or the server closed it; the text says which.
  std::function<void(const std::string&)> OnClosed;
  // Any socket activity; keeps a dial-up connection up.
  std::function<void()> OnActivity;
};

using MailConnectionFactory = std::function<std::unique_ptr<MailConnection>()>;

// The connection over a non-blocking POSIX socket watched by the event loop.
std::unique_ptr<MailConnection> MakeSocketMailConnection();

}  // namespace quorin
