// TSerITextFile: reads text files as if their bytes arrived on a line. A
// worker thread searches a file specification (wildcards "*" and "?",
// optionally into sub-directories), reads every file found block by block
// with a pause between blocks, hands each block to the receive path and
// searches again after an interval. With "D" the files are deleted after
// reading (a drop directory); without it they are replayed at every search.
//
// A file is read only once a search found it as the previous one did (same
// inode, size and time), so a file still being written waits; only regular
// files are read; hidden names (".") are skipped; no directory is entered
// twice. With "D" a file is deleted only when it was read to its end, the
// store has its lines, and it is still the file that was read; a file
// that changed meanwhile, or whose reading was cut short, is read on from
// where reading stopped. The last line of every file ends with the file.
//
// How far reading got is kept in the port's state file in the channel
// directory (one file and the offset after its last line that the store
// has), so a writer started again goes on there when the file is still the
// same, and from its start when it is not. A point where reading goes on
// keeps the bytes just before it, read back before going on there: a file
// written anew in place, or a new one that got the inode of one that went,
// is read from its start. Lines go on in pieces that the writer stores all
// or none, each with a receipt (TLinesStoredReceipt) whose answer moves the
// state on.
//
// Threads: Open and Close on the pump thread (or the user-interface thread
// while the pump is stopped); searching, reading and the lines on the
// port's worker thread. Status and counters from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "writer/ports/config.h"
#include "writer/ports/serithreaded.h"

namespace quorin {

class TLinesStoredReceipt;

// A block size below 1 reads blocks of this size; one above the limit reads
// blocks of the limit.
inline constexpr int32_t kDefaultTextBlockSize = 100;
inline constexpr int32_t kMaxTextBlockSize = 1 << 20;
// The shortest pause between two searches, so a search interval of 0 does
// not spin.
inline constexpr int32_t kMinSearchPauseMs = 10;
// How often a search that has read everything looks whether the store has
// the lines yet.
inline constexpr int32_t kKeptPollMs = 5;
// While reading, the state is written down after a block at most once per
// this many times as long as the last save took (so saving costs at most a
// twentieth of the reading), and at least every kMaxStateSaveGapMs.
inline constexpr int kStateSaveCostShare = 20;
inline constexpr int32_t kMaxStateSaveGapMs = 100;
// How many of the bytes before a point where reading goes on are kept to
// tell that the file there still holds what was read.
inline constexpr std::size_t kResumeCheckBytes = 64;

// True when name matches pattern ("*" any run, "?" one character, also where
// the name holds these characters) ignoring letter case; "*.*" matches
// every name.
bool MatchesFilePattern(std::string_view name, std::string_view pattern);

// A file specification split into its directory (ending in "/") and its
// file pattern. "\" is read as "/"; a relative specification lies in
// baseDir; an empty pattern is "*.*".
struct TFileSpec {
  std::string Dir;
  std::string Pattern;
};
TFileSpec SplitFileSpec(std::string spec, const std::string& baseDir);

// A regular file as a search saw it.
struct TFoundFile {
  std::string Path;
  dev_t Dev = 0;
  ino_t Ino = 0;
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  bool operator==(const TFoundFile&) const = default;
};

// The regular files that match the pattern, in name order; with subDirs,
// the files of every matching sub-directory at its place in that order.
// Hidden names, FIFOs, devices and sockets are skipped, and a directory
// reached twice (a symbolic-link loop) is searched once. In channelDir the
// writer's own files (settings, store, error log, port states) are never
// found. A directory that cannot be searched is named in error.
std::vector<TFoundFile> FindTextFiles(const TFileSpec& spec, bool subDirs, std::string& error,
                                      const std::string& channelDir = {});

class TSerITextFile : public TSerIThreaded {
 public:
  explicit TSerITextFile(const TPortContext& context);
  ~TSerITextFile() override;

  int32_t PortNo() const override { return portNo_; }
  std::string ParamText() const override { return FileSpec; }
  std::string ClassName() const override { return "TSerITextFile"; }

  // What one search and its reading may ask of the thread running them.
  struct TControl {
    std::function<bool()> Stop;             // true: leave as soon as possible
    std::function<void(int32_t ms)> Pause;  // wait, ended early by Close
  };
  // One search and the reading of the files it found unchanged; the
  // worker's step, run by tests directly while the port is closed.
  void RunSearch(const TControl& control);
  // Reads one file at once, as a search that found it unchanged would; true
  // when it was read to its end.
  bool ReadFileNow(const std::string& path);

  // The block size used: the setting, or the default or the limit.
  int32_t EffectiveBlockSize() const;

  std::string FileSpec;
  int32_t BlockSize = kDefaultTextBlockSize;  // as configured
  int32_t BlockDelay = 1000;                  // ms
  int32_t SearchInterval = 10000;             // ms
  int64_t StartOffset = 0;
  bool DeleteAfterRead = false;
  bool AddCrLf = false;
  bool SubDirs = false;

 private:
  class TWorker;
  std::unique_ptr<TBaseThread> MakeWorker() override;
  std::string OpenedStatus() const override { return "Started"; }
  std::string ClosedStatus() const override { return "Stopped"; }

  // Where reading of a file goes on: Offset, in a file that holds Before
  // (its last bytes handed on, at most kResumeCheckBytes) just before it.
  struct TResumePoint {
    int64_t Offset = 0;
    std::string Before;
  };
  // A stretch of a file handed on. Once the store has its lines, a restart
  // goes on at Offset, and a file read to its end with D goes (Delete).
  struct TPiece {
    TFoundFile File;
    TResumePoint At;
    bool Delete = false;
  };
  class TProgress;

  // Reads a file a search found; true when read to its end.
  bool ReadFoundFile(const TFoundFile& found, const TControl& control);
  // Reads the blocks from the file's start offset (or where an earlier
  // reading of it stopped, when the file still holds what came before);
  // true at its end, position the byte after the last one read, lineStart
  // the byte after the last line end read.
  bool ReadBlocks(int fd, const TFoundFile& found, const TControl& control, TResumePoint& position,
                  TResumePoint& lineStart);

  // The state, read once before the first search, after the lines a port
  // of this name handed on before are counted; false when the thread is to
  // stop first.
  bool LoadState(const TControl& control);
  // Notes what was handed on of a file, up to at: reading goes on there;
  // once the store has the lines, so does a restart.
  void HandedOn(const TFoundFile& file, const TResumePoint& at, bool ended);
  // Takes the pieces whose lines are stored now, without waiting: files
  // read to their end go (with D), and the state moves on (written down
  // when due, or with now at once).
  void TakeKept(bool now = false);
  // Until the store has every line handed on, or the thread is to stop.
  void WaitKept(const TControl& control);
  // The worker has ended: the state as far as the store has the lines;
  // answers that come later move it on themselves.
  void WorkerEnded();
  // Sets the status, with why the state cannot be written down for as long
  // as it cannot.
  void Say(const std::string& status);

  const int32_t portNo_;
  // Worker state (one thread at a time; kept across Close and Open).
  std::map<std::string, TFoundFile> previousSearch_;
  // Where reading of a file goes on (by device and inode): cut short, or a
  // file of a drop directory read up to here and not deleted yet.
  std::map<std::pair<dev_t, ino_t>, TResumePoint> resume_;
  std::vector<char> buffer_;
  // What went wrong in the current search, for its closing status.
  std::string note_;
  // How far the store has the lines, shared with the receipts' answers;
  // made with the state.
  std::shared_ptr<TProgress> progress_;
  // The receipt of the last piece handed on.
  std::shared_ptr<TLinesStoredReceipt> lastReceipt_;
  // A file where an earlier port got to, taken when a search finds it the
  // same (device, inode, size and time).
  std::optional<TPiece> restored_;
};

TPortType TextFilePortType();

}  // namespace quorin
