// libcurl's global set-up, once per process before the first handle; for
// every library that links libcurl (the HTTP poster, the mailbox and FTP
// ports). Thread-safe.
//
// FreeCurlWithoutWaiting frees a handle without waiting for its server:
// libcurl's cleanup logs off a connection it keeps (POP3 and FTP QUIT) and
// waits for the answer without asking the progress callback, so a server
// that never answers would hold the caller for the whole response time-out.
// Log off first through a transfer of your own, which the progress
// callback can end.
#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

namespace quorin {

inline void InitCurlOnce() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// True when the handle keeps a connection for its next transfer.
inline bool CurlKeepsConnection(CURL* handle) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  return curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
         socket != CURL_SOCKET_BAD;
}

inline void FreeCurlWithoutWaiting(CURL* handle) {
  if (!handle) return;
  curl_socket_t socket = CURL_SOCKET_BAD;
  // The kept connection is shut down, so the log-off of the cleanup fails
  // at once; libcurl still closes the descriptor.
  if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
      socket != CURL_SOCKET_BAD)
    ::shutdown(socket, SHUT_RDWR);
  curl_easy_cleanup(handle);
}

}  // namespace quorin
