/*
 * Writes a lighttpd configuration into the given directory and runs lighttpd in the foreground on
 * the port that StartListeningServer hands it. AddCgi, SetUser and AddAuthArea only fill the
 * directory and areas_. They take effect when Start writes lighttpd.conf, so they must come before
 * Start, or before a restart.
 */
#include "common/testsupport/lighttpd_peer.h"

#include <signal.h>
#include <sys/stat.h>

#include "common/testsupport/test_support.h"

namespace quorin::testing {

LighttpdPeer::LighttpdPeer(std::string dir) : dir_(std::move(dir)) {
  ::mkdir((dir_ + "www").c_str(), 0755);
}

LighttpdPeer::~LighttpdPeer() {
  Stop();
}

void LighttpdPeer::AddCgi(const std::string& path, const std::string& body) {
  // Only the script's immediate parent directory is made. A path like "a/b.cgi" works, but deeper
  // paths need their parents to exist already.
  const std::string file = dir_ + "www/" + path;
  ::mkdir(file.substr(0, file.rfind('/')).c_str(), 0755);
  WriteFile(file, body);
}

void LighttpdPeer::SetUser(const std::string& user, const std::string& ha1) {
  // Overwrites htdigest with a single line, so a second call replaces the first user.
  WriteFile(dir_ + "htdigest", user + ":quorin:" + ha1 + "\n");
}

void LighttpdPeer::AddAuthArea(AuthArea area) {
  areas_.push_back(std::move(area));
}

std::string LighttpdPeer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

bool LighttpdPeer::Start() {
  server_ = StartListeningServer(
      [this](int port) {
        // port_ must be set before WriteConfig, because the configuration embeds it.
        port_ = port;
        WriteConfig();
        ChildOptions o;
        o.Program = "lighttpd";
        o.Args = {"-D", "-f", dir_ + "lighttpd.conf"};
        o.StderrFile = dir_ + "lighttpd.stderr";
        o.AppendStderr = true;
        return o;
      },
      port_);
  return server_ != nullptr;
}

void LighttpdPeer::Stop() {
  if (!server_) return;
  server_->Kill(SIGTERM);
  server_.reset();  // reaped
}

void LighttpdPeer::WriteConfig() {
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
      // Entries are separated by commas with none after the last. With two areas, the first line
      // ends in a comma and the second does not.
      c += i + 1 < areas_.size() ? ",\n" : "\n";
    }
    c += ")\n";
  }
  WriteFile(dir_ + "lighttpd.conf", c);
}

}  // namespace quorin::testing
