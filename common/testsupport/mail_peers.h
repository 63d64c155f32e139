// Mail and file-transfer peers on 127.0.0.1 for the tests of the mailbox
// and FTP ports:
// - DovecotPeer: a private dovecot serving POP3 from a maildir the test
//   fills, with its configuration, state and log in a temporary directory;
// - PythonPeer: a script of this folder (pop3_peer.py, the scripted POP3
//   server for what dovecot will not do; ftp_peer.py, pyftpdlib with
//   faults) that prints "PORT <n>" once it listens.
// Stopped and reaped with the object.
//
// Thread: the test's thread only.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testsupport/child_process.h"

namespace quorin::testing {

class DovecotPeer {
 public:
  // dir: an empty temporary directory with a trailing "/".
  explicit DovecotPeer(std::string dir, std::string user = "alice",
                       std::string password = "secret");
  ~DovecotPeer();
  DovecotPeer(const DovecotPeer&) = delete;
  DovecotPeer& operator=(const DovecotPeer&) = delete;

  bool Start();
  void Stop();
  int Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }

  // Delivers a message (wire form, CR LF line ends) into the mailbox.
  void AddMessage(const std::string& raw);
  // The messages now in the mailbox, in delivery order.
  std::vector<std::string> Messages() const;
  // How many there are, without reading them.
  std::size_t MessageCount() const;
  std::string Log() const;

 private:
  std::string dir_;
  std::string user_;
  std::string password_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int delivered_ = 0;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

class PythonPeer {
 public:
  // script: a file name of common/testsupport/; args after it.
  PythonPeer(const std::string& script, const std::vector<std::string>& args);
  ~PythonPeer();
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;
  // 0 when the peer did not start.
  int Port() const { return port_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

}  // namespace quorin::testing
