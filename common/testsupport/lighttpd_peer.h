// A private lighttpd on 127.0.0.1 for the HTTP tests: its own configuration,
// document root and logs in a temporary directory, an ephemeral port, CGI
// scripts run by /bin/sh, and authentication areas from an htdigest file
// (which serves basic and digest alike). Stopped and reaped with the object.
//
// Thread: the test's thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/child_process.h"
#include "common/testsupport/loopback.h"

namespace quorin::testing {

class LighttpdPeer {
 public:
  struct AuthArea {
    std::string Path;    // "/basic/"
    std::string Method;  // "basic" or "digest"
  };

  // dir: an empty temporary directory with a trailing "/".
  explicit LighttpdPeer(std::string dir);
  ~LighttpdPeer();
  LighttpdPeer(const LighttpdPeer&) = delete;
  LighttpdPeer& operator=(const LighttpdPeer&) = delete;

  // A CGI script at www/<path> (relative, ending in .cgi), run by /bin/sh.
  void AddCgi(const std::string& path, const std::string& body);
  // One user for every area, realm "quorin"; ha1 is md5("<user>:quorin:<password>").
  void SetUser(const std::string& user, const std::string& ha1);
  void AddAuthArea(AuthArea area);

  bool Start();
  void Stop();

  int Port() const { return port_; }
  std::string Url(const std::string& path) const;

 private:
  void WriteConfig();

  std::string dir_;
  std::vector<AuthArea> areas_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace quorin::testing
