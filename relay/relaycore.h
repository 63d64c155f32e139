// The relay's work without its window: the one-second loop that scans
// OUT-MAIL under the base directory, sends one due message at a time over
// SMTP, deletes it when the server has taken it and reschedules it by the
// retry schedule after any failure; the optional dial-up before sending;
// the message log and the debug log.
//
// Every failure of a delivery (connection refused or dropped, a reply the
// dialogue does not expect, the 16-tick time-out) reschedules the file, so
// a message the server refuses is neither retried every second nor holds
// back the files after it. Files are tried in the order they were spooled,
// one delivery at a time; when one ends, the next due file goes at once.
//
// Thread: the user-interface thread (timer, socket and process events).
#pragma once

#include <time.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/filesystem.h"
#include "relay/dialer.h"
#include "relay/mailconnection.h"
#include "relay/relaylog.h"
#include "relay/smtpdialogue.h"

namespace quorin {

// The plain files of dir in the order they were spooled (by modification
// time, then by the writer's sequence number in the name, then by name),
// hidden names skipped, as full paths; the number found, or -1 with the
// reason when dir cannot be listed.
int ListSpoolDir(const std::string& dir, std::vector<std::string>& files, std::string& errorText);

class TRelayCore {
 public:
  // A delivery that has not ended by this tick after its start times out.
  static constexpr int kDeliveryTimeoutTicks = 15;
  // Spool files larger than this are not read.
  static constexpr int64_t kMaxSpoolBytes = 16 * 1024 * 1024;

  // dialer may be null: no dial-up on this machine. files reads the spool
  // files.
  TRelayCore(const Clock& clock, std::unique_ptr<MailConnection> connection, Dialer* dialer,
             FileSystem& files = DefaultFileSystem());
  ~TRelayCore();
  TRelayCore(const TRelayCore&) = delete;
  TRelayCore& operator=(const TRelayCore&) = delete;

  // Takes the base directory (a "/" is added when missing; its case is
  // kept), reads QUORMAIL.INI there and writes the start lines.
  void Start(const std::string& baseDir);
  // One pass of the one-second loop.
  void Tick();
  // The "Dial internet" and "Hangup" buttons.
  void DialInternet();
  void HangupNow();

  std::string SpoolDir() const;
  // A delivery runs or its connection still waits for the answer to QUIT.
  bool Connected() const { return Busy || quitting_; }
  std::string StatusText() const;

  TRelayLog MessageLog;
  TRelayLog DebugLog;

  std::string BaseDir;
  std::string PhoneBookEntry;
  int32_t RasTimeout = 15;
  bool RasConnected = false;
  bool RasDialing = false;
  int32_t IdleTicks = 0;
  bool Busy = false;
  std::string CurrentFile;
  // The dial-up connections as last listed, for the dial-up page.
  std::vector<TDialEntry> RasRows;

  // The dial-up state or the entry list changed (status bar, grid).
  std::function<void()> OnDialStateChanged;

 private:
  void Scan();
  void TryQueue();
  // A delivery has ended and its connection is closed: the next due file
  // goes at once.
  void NextDelivery();
  bool TrySpoolFile(const std::string& path);
  bool StartSendTo(const std::string& path, const std::string& host, uint16_t port);
  void ReportMalformed(const std::string& path, int64_t stamp, const std::string& reason);
  // spooled: the modification time the file keeps.
  void RescheduleSpoolFile(const std::string& path, std::vector<std::string> lines,
                           timespec spooled);
  void DeliveryFailed(const std::string& why);
  void DeliverySent();
  void EndConnection();
  void QuitEnded();
  void CheckDeliveryTimeout();
  void RefreshRasList();
  void EntriesListed(bool listed, std::vector<TDialEntry> rows, const std::string& errorText);
  void RasDial();
  void RasHangup();
  void DialResult(TDialResult result, const std::string& entry, const std::string& text);
  void DebugLogOnce(const std::string& text);

  const Clock& clock_;
  FileSystem& files_;
  std::unique_ptr<MailConnection> connection_;
  Dialer* dialer_;
  TSmtpDialogue dialogue_;
  std::vector<std::string> spoolLines_;
  // Files of the last listing not tried yet, in the order they were spooled.
  std::deque<std::string> queue_;
  int deliveryTicks_ = 0;
  bool quitting_ = false;
  int dialHoldTicks_ = 0;
  // Dial and hang-up results so far, and their number when the running
  // listing started; the reason the last listing failed.
  int64_t dialEvents_ = 0;
  int64_t listDialEvents_ = 0;
  std::string listError_;
  // Malformed files already reported, with the change stamp they had then.
  std::map<std::string, int64_t> reportedMalformed_;
  // The change stamp of the file whose delivery runs, and files that were
  // sent but could not be deleted, with their stamps: never sent again.
  int64_t currentStamp_ = 0;
  timespec currentSpooled_{};
  std::map<std::string, int64_t> sentNotDeleted_;
};

}  // namespace quorin
