// A private lighttpd on 127.0.0.1 for the HTTP tests: its own configuration,
// document root and logs in a temporary directory, an ephemeral port, CGI
// scripts run by /bin/sh, and authentication areas from an htdigest file
// (which serves basic and digest alike). Stopped and reaped by the
// destructor.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/testsupport/loopback.h"
#include "common/testsupport/test_support.h"

extern char** environ;

namespace quorin::testing {

class LighttpdPeer {
 public:
  struct AuthArea {
    std::string Path;    // "/basic/"
    std::string Method;  // "basic" or "digest"
  };

  // dir: an empty temporary directory with a trailing "/".
  explicit LighttpdPeer(std::string dir) : dir_(std::move(dir)) {
    ::mkdir((dir_ + "www").c_str(), 0755);
  }
  ~LighttpdPeer() { Stop(); }
  LighttpdPeer(const LighttpdPeer&) = delete;
  LighttpdPeer& operator=(const LighttpdPeer&) = delete;

  // A CGI script at www/<path> (path relative, ending in .cgi).
  void AddCgi(const std::string& path, const std::string& body) {
    const std::string file = dir_ + "www/" + path;
    const size_t slash = file.rfind('/');
    ::mkdir(file.substr(0, slash).c_str(), 0755);
    WriteFile(file, "#!/bin/sh\n" + body);
    ::chmod(file.c_str(), 0755);
  }
  // One user for every area, realm "quorin"; the hash is given so the test
  // needs no crypto of its own: md5("<user>:quorin:<password>").
  void SetUser(const std::string& user, const std::string& ha1) {
    WriteFile(dir_ + "htdigest", user + ":quorin:" + ha1 + "\n");
  }
  void AddAuthArea(AuthArea area) { areas_.push_back(std::move(area)); }

  bool Start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreeLocalPort();
      WriteConfig();
      const std::string conf = dir_ + "lighttpd.conf";
      const char* argv[] = {"lighttpd", "-D", "-f", conf.c_str(), nullptr};
      if (posix_spawnp(&pid_, "lighttpd", nullptr, nullptr, const_cast<char**>(argv), environ) !=
          0) {
        pid_ = -1;
        return false;
      }
      bool exited = false;
      const bool up = WaitUntil([&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          exited = true;
          return true;
        }
        return AcceptsConnections(port_);
      });
      if (exited) {
        pid_ = -1;
        continue;  // most likely the port was taken meanwhile
      }
      if (up) return true;
      Stop();
      return false;
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  const std::string& Dir() const { return dir_; }

 private:
  void WriteConfig() {
    std::string c;
    c += "server.document-root = \"" + dir_ + "www\"\n";
    c += "server.bind = \"127.0.0.1\"\n";
    c += "server.port = " + std::to_string(port_) + "\n";
    c += "server.errorlog = \"" + dir_ + "error.log\"\n";
    c += "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\")\n";
    c += "cgi.assign = (\".cgi\" => \"/bin/sh\")\n";
    c += "auth.backend = \"htdigest\"\n";
    c += "auth.backend.htdigest.userfile = \"" + dir_ + "htdigest\"\n";
    if (!areas_.empty()) {
      c += "auth.require = (\n";
      for (size_t i = 0; i < areas_.size(); ++i) {
        c += "  \"" + areas_[i].Path + "\" => (\"method\" => \"" + areas_[i].Method +
             "\", \"realm\" => \"quorin\", \"require\" => \"valid-user\")";
        c += i + 1 < areas_.size() ? ",\n" : "\n";
      }
      c += ")\n";
    }
    WriteFile(dir_ + "lighttpd.conf", c);
  }

  std::string dir_;
  std::vector<AuthArea> areas_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quorin::testing
