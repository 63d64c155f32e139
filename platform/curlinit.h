// libcurl's global set-up, once per process before the first handle; for
// every library that links libcurl (the HTTP poster, the mailbox and FTP
// ports). Thread-safe.
#pragma once

#include <curl/curl.h>

namespace quorin {

inline void InitCurlOnce() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

}  // namespace quorin
