// TSerIFtpClient: downloads one remote file from an FTP server at a fixed
// interval and hands its text to the receive path, or stores it in a local
// file; with "D" it deletes the remote file afterwards.
//
// A download goes to a hidden temporary file first and counts only when the
// server confirmed the transfer and the bytes received are as many as the
// server gave as the file's size (with "D" a server that gives none makes
// no download count): only then is its text handed on, the
// local file given its name (with "D" a local file still there from the
// previous download is appended to; only a regular file is written) and,
// with "D", the remote file deleted. A download whose text does not end in
// a line end is ended there. A failed download is a status; the next
// follows after the interval (at least a second).
//
// How far a download got is kept in the port's state file (TPortState): the
// remote file's size and time and the bytes whose lines the store holds (or
// that the local file got). A download of the same file, in this run or the
// next, hands on only what comes after them, and with "D" a file handed on
// whole is only deleted. Lines go on in pieces that the writer stores all or
// none and count once stored, so a stop repeats and loses nothing; a kill
// repeats at most the piece stored just before it.
//
// Statuses beside the steps: "Connected: <greeting>" when the server
// greets, "Starting transfer" when it starts sending, "Received DirList"
// for a listing (a remote name ending in "/") before its "Ended transfer",
// "Disconnected: <answer>" when it answers the log-off of a download that
// went well.
//
// Threads: Open and Close on the pump thread (or the user-interface thread
// while the pump is stopped); the worker downloads and delivers on its own
// thread. Close ends a transfer within about a second; a server that sends
// nothing for StallTimeoutSeconds ends it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "writer/ports/config.h"
#include "writer/ports/portstate.h"
#include "writer/ports/serithreaded.h"

namespace quorin {

class TLinesStoredReceipt;

class TSerIFtpClient : public TSerIThreaded {
 public:
  explicit TSerIFtpClient(const TPortContext& context);
  ~TSerIFtpClient() override;

  std::string ClassName() const override { return "TSerIFtpClient"; }
  // The FTP port; 0 becomes 21 at the first download.
  int32_t PortNo() const override { return port_.load(); }
  std::string ParamText() const override { return RemoteFile + "->" + LocalFile; }

  std::string Host;
  std::string User;
  std::string Password;
  std::string RemoteFile;
  std::string LocalFile;  // empty: the text goes to the receive path
  int32_t Interval = 60;  // seconds
  std::string Options;
  int32_t StallTimeoutSeconds = 30;

  void SetPort(int32_t port) { port_.store(port); }

 private:
  class TWorker;
  std::unique_ptr<TBaseThread> MakeWorker() override;
  std::string OpenedStatus() const override { return "Opening communication"; }
  std::string ClosedStatus() const override { return "Closed communication"; }

  std::atomic<int32_t> port_{21};
  // The worker's (one at a time): the kept progress, made at the first
  // download, and the answer to the last block handed on, which may come
  // after a worker gave up waiting for it.
  class TProgressFile;
  std::shared_ptr<TProgressFile> progress_;
  std::shared_ptr<TLinesStoredReceipt> lastReceipt_;
};

// The ftp:// address of a remote file ("\" taken as "/"; a leading "/" is
// the server's root, otherwise the path is below the log-in directory).
std::string FtpUrl(const std::string& host, int32_t port, const std::string& remoteFile);

TPortType FtpClientPortType();

}  // namespace quorin
