/*
 * Runs a private dovecot POP3 server over a maildir under the given directory, and starts the
 * Python peer scripts. DovecotPeer's constructor settles which uid and gid own the mailbox and
 * creates the maildir. AddMessage writes into that maildir directly, and Messages and MessageCount
 * read it back from disk without going through the server. Start writes dovecot.conf using the
 * port StartListeningServer supplies and the owner chosen earlier.
 */
#include "common/testsupport/mail_peers.h"

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/testsupport/test_support.h"

namespace quorin::testing {

DovecotPeer::DovecotPeer(std::string dir, std::string user, std::string password)
    : dir_(std::move(dir)), user_(std::move(user)), password_(std::move(password)) {
  uid_ = ::getuid();
  gid_ = ::getgid();
  // Dovecot serves no mail as root: as root the mailbox belongs to its own
  // user, who must reach the directory.
  if (uid_ == 0) {
    // Without a dovecot user on the machine, the root ids stay in place.
    if (const passwd* pw = ::getpwnam("dovecot")) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    }
    ::chmod(dir_.c_str(), 0755);
  }
  for (const char* sub : {"run", "home", "mail", "mail/new", "mail/cur", "mail/tmp"}) {
    const std::string path = dir_ + sub;
    ::mkdir(path.c_str(), 0755);
    // The run directory keeps its creator. Every other directory is handed to the mailbox owner,
    // and a failing chown is ignored.
    if (std::string(sub) != "run" && ::chown(path.c_str(), uid_, gid_) != 0) {
      // Not root: the directories are ours already.
    }
  }
}

DovecotPeer::~DovecotPeer() {
  Stop();
}

void DovecotPeer::AddMessage(const std::string& raw) {
  ++delivered_;
  char name[64];
  // Names carry a ten-digit, zero-padded counter, so name order is delivery order. The first
  // message, for example, is named "1700000001.M1P<pid>.quorin".
  std::snprintf(name, sizeof name, "%010d.M%dP%d.quorin", 1700000000 + delivered_, delivered_,
                static_cast<int>(::getpid()));
  const std::string tmp = dir_ + "mail/tmp/" + name;
  // Writing in tmp and then renaming into new means the server never sees a half-written message.
  WriteFile(tmp, raw);
  if (::chown(tmp.c_str(), uid_, gid_) != 0) {
    // Not root: the file is ours already.
  }
  ::rename(tmp.c_str(), (dir_ + "mail/new/" + name).c_str());
}

std::vector<std::string> DovecotPeer::Messages() const {
  std::vector<std::pair<std::string, std::string>> found;
  for (const char* sub : {"mail/new/", "mail/cur/"}) {
    DIR* d = ::opendir((dir_ + sub).c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') found.emplace_back(e->d_name, ReadFile(dir_ + sub + e->d_name));
    ::closedir(d);
  }
  // Pairs sort by file name first. That puts the messages from new and cur together, in delivery
  // order.
  std::sort(found.begin(), found.end());
  std::vector<std::string> messages;
  for (auto& f : found) messages.push_back(std::move(f.second));
  return messages;
}

std::size_t DovecotPeer::MessageCount() const {
  std::size_t n = 0;
  for (const char* sub : {"mail/new/", "mail/cur/"}) {
    DIR* d = ::opendir((dir_ + sub).c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

std::string DovecotPeer::Log() const {
  return ReadFile(dir_ + "dovecot.log");
}

bool DovecotPeer::Start() {
  std::string self = "dovecot";
  // Unless the caller is root, the services run as the calling user, looked up by name. As root
  // they run as dovenull and dovecot.
  if (::getuid() != 0) {
    if (const passwd* pw = ::getpwuid(::getuid())) self = pw->pw_name;
  }
  // The passwd-file holds the one user with a plain password and is rewritten on each Start.
  WriteFile(dir_ + "passwd", user_ + ":{PLAIN}" + password_ + "\n");
  server_ = StartListeningServer(
      [&](int port) {
        port_ = port;
        std::string c;
        c += "base_dir = " + dir_ + "run\n";
        c += "state_dir = " + dir_ + "run\n";
        c += "log_path = " + dir_ + "dovecot.log\n";
        c += "protocols = pop3\n";
        c += "listen = 127.0.0.1\n";
        c += "ssl = no\n";
        c += "disable_plaintext_auth = no\n";
        c += "auth_mechanisms = plain login\n";
        c += "mail_fsync = never\n";
        if (::getuid() == 0) {
          c += "default_login_user = dovenull\n";
          c += "default_internal_user = dovecot\n";
        } else {
          c += "default_login_user = " + self + "\n";
          c += "default_internal_user = " + self + "\n";
        }
        c += "first_valid_uid = 1\n";
        c += "mail_location = maildir:" + dir_ + "mail\n";
        c += "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + dir_ +
             "passwd\n}\n";
        // The static userdb maps every login to the owner chosen by the constructor, who owns the
        // maildir.
        c += "userdb {\n  driver = static\n  args = uid=" + std::to_string(uid_) +
             " gid=" + std::to_string(gid_) + " home=" + dir_ + "home\n}\n";
        // The empty chroot settings turn chroot off for the services they name.
        c += "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
             "    port = " +
             std::to_string(port_) + "\n  }\n}\n";
        c += "service anvil {\n  chroot =\n}\nservice stats {\n  chroot =\n}\n";
        c += "ssl_dh =\n";
        WriteFile(dir_ + "dovecot.conf", c);
        ChildOptions o;
        o.Program = "/usr/sbin/dovecot";
        o.Args = {"-F", "-c", dir_ + "dovecot.conf"};
        o.StderrFile = dir_ + "dovecot.stderr";
        o.AppendStderr = true;
        return o;
      },
      port_);
  return server_ != nullptr;
}

void DovecotPeer::Stop() {
  if (!server_) return;
  server_->Kill(SIGTERM);
  server_->Wait();
  server_.reset();
}

PythonPeer::PythonPeer(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all{std::string(QUORIN_TESTSUPPORT_DIR) + script};
  all.insert(all.end(), args.begin(), args.end());
  // Debian's interpreter, which has the Debian Python packages, whatever PATH prefers.
  child_ = std::make_unique<ChildProcess>(PipedChild("/usr/bin/python3", all));
  // The script announces its port on its first line. Any other first line, or none within 20
  // seconds, leaves port_ at 0.
  const std::string line = child_->ReadLine(std::chrono::seconds(20));
  if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
}

PythonPeer::~PythonPeer() {
  // SIGKILL followed by Wait ends and reaps the script whatever state it is in.
  child_->Kill(SIGKILL);
  child_->Wait();
}

}  // namespace quorin::testing
