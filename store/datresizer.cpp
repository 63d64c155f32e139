#include "store/datresizer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "common/fileio.h"
#include "common/text.h"
#include "store/blockio.h"
#include "store/quorin.h"
#include "store/store_format.h"

namespace quorin {
namespace {

// Records move in blocks of about this many bytes.
constexpr int64_t kBlockBytes = int64_t{4} << 20;

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A whole decimal number of 0 or more, as a script line carries it.
bool ScriptNumber(const std::string& word, int64_t& n) {
  if (word.empty() || word.size() > 18 ||
      !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  n = std::stoll(word);
  return true;
}

}  // namespace

void TDatResizer::SetFrom(const TQuorin& store, int64_t newCount, int newTextLength) {
  FileName = store.DatFileName();
  OldCount = store.RecordCount();
  TextLength = store.TextLength();
  OldRecordSize = store.RecordSize();
  OldFileSize = store.DatFileSize();
  CurrentIndex = store.CurrentIndex();
  NewCount = newCount;
  NewTextLength = newTextLength;
  NewRecordSize = RecordSizeOf(newTextLength);
  NewFileSize = DatFileSizeOf(NewRecordSize, newCount);
}

void TDatResizer::Plan() {
  Script.clear();
  if (NewCount > OldCount && NewRecordSize == OldRecordSize && OldCount > 0 && CurrentIndex >= 0 &&
      CurrentIndex < OldCount) {
    const int64_t i = CurrentIndex + 1;
    const int64_t tail = OldCount - i;
    const int64_t growth = NewCount - OldCount;
    Script.push_back("SetNewEndOfFile");
    if (tail > 0)
      Script.push_back("CopyRecsForward " + std::to_string(i) + " " + std::to_string(tail) + " " +
                       std::to_string(NewCount - tail));
    Script.push_back("ERASE " + std::to_string(i) + " " + std::to_string(growth));
    return;
  }
  Script.push_back(kResizeNotImplemented);
}

bool TDatResizer::Fail(const std::string& what, int err) {
  return FailBecause(what, err ? SystemErrorText(err) : std::string());
}

bool TDatResizer::FailBecause(const std::string& what, const std::string& why) {
  if (ErrorText.empty()) ErrorText = what + (why.empty() ? "" : ": " + why);
  return false;
}

bool TDatResizer::Run() {
  Result = false;
  ErrorText.clear();
  progress_ = 0;
  Plan();
  if (Script.size() == 1 && Script[0] == kResizeNotImplemented) {
    ErrorText = kResizeNotImplemented;
    return false;
  }
  if (NewFileSize != NewCount * int64_t{NewRecordSize} + kDatTrailerSize ||
      OldFileSize != OldCount * int64_t{OldRecordSize} + kDatTrailerSize) {
    ErrorText = "the sizes do not match the record counts";
    return false;
  }
  total_ = NewFileSize - kDatTrailerSize;
  buffer_.assign(static_cast<std::size_t>(std::max<int64_t>(kBlockBytes, OldRecordSize)), 0);
  bool ok = false;
  // The data file may have been replaced since the plan (by a FIFO, say):
  // whatever it is, opening it never waits.
  std::string whyNot;
  src_ = OpenRegularFile(fs_, FileName, O_RDONLY, whyNot);
  if (src_ < 0) {
    FailBecause("Unable to open " + FileName, whyNot);
  } else {
    struct stat st {};
    const int mode = fs_.Stat(FileName, &st) == 0 ? static_cast<int>(st.st_mode & 07777) : 0644;
    dst_ = CreateTempBeside(FileName, mode, temp_, fs_);
    if (dst_ < 0) {
      Fail("Unable to create a file beside " + FileName);
    } else {
      // Room for the whole file at once: a full disk stops the run before
      // anything is written, and the blocks lie together (without fallocate
      // the copy meets a full disk itself). Allocate returns its error; it
      // sets no errno.
      const int err = fs_.Allocate(dst_, NewFileSize);
      ok = err == 0 || err == EOPNOTSUPP || err == ENOSYS ||
           Fail("Unable to make room for " + temp_, err);
      ok = ok && CopyFile();
      for (std::size_t k = 0; ok && k < Script.size(); ++k) ok = Execute(Script[k]);
      // The copy is complete on the disk before it takes the data file's name.
      if (ok && fs_.Fsync(dst_) != 0) ok = Fail("Unable to flush " + temp_);
      if (fs_.Close(dst_) != 0 && ok) ok = Fail("Unable to close " + temp_);
      dst_ = -1;
      if (ok && fs_.Rename(temp_, FileName) != 0) ok = Fail("Unable to rename " + temp_);
      if (!ok) fs_.Unlink(temp_);
    }
    fs_.Close(src_);
    src_ = -1;
  }
  if (ok) {
    // The rename itself reaches the disk with the directory.
    const std::string dir = std::filesystem::path(FileName).parent_path().string();
    const int fd = fs_.Open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
      fs_.Fsync(fd);
      fs_.Close(fd);
    }
  }
  buffer_.clear();
  buffer_.shrink_to_fit();
  Result = ok;
  return ok;
}

bool TDatResizer::CopyFile() {
  // The oldest record kept dates the added ones.
  const int64_t oldest = CurrentIndex + 1 < OldCount ? CurrentIndex + 1 : 0;
  char head[kRecDateTimeSize];
  if (!ReadBlockAt(fs_, src_, kRecDateTimeSize, head, false,
                   oldest * OldRecordSize + kRecDateTimeOffset))
    return Fail("Unable to read " + FileName);
  std::memcpy(&oldestTime_, head, sizeof oldestTime_);
  // The records up to the newest keep their place; the others are written
  // by the script from the old file.
  const int64_t headBytes = (CurrentIndex + 1) * OldRecordSize;
  for (int64_t at = 0; at < headBytes;) {
    const int n = static_cast<int>(std::min<int64_t>(kBlockBytes, headBytes - at));
    if (!ReadBlockAt(fs_, src_, n, buffer_.data(), false, at))
      return Fail("Unable to read " + FileName);
    if (!WriteBlockAt(fs_, dst_, n, buffer_.data(), false, at))
      return Fail("Unable to write " + temp_);
    fs_.StartWriteback(dst_, at, n);
    at += n;
    progress_ += n;
  }
  return true;
}

bool TDatResizer::Execute(const std::string& line) {
  const std::vector<std::string> w = Words(line);
  const std::string command = w.empty() ? std::string() : UpperCase(w[0]);
  int64_t a = 0, b = 0, c = 0;
  if (command == "SETNEWENDOFFILE" && w.size() == 1) {
    if (fs_.Truncate(dst_, NewFileSize) != 0) return Fail("Unable to set the end of " + temp_);
    // The trailer moves with the end: a zero trailer would read as a
    // creation fill cut short.
    char trailer[kDatTrailerSize];
    if (!ReadBlockAt(fs_, src_, kDatTrailerSize, trailer, false, OldFileSize - kDatTrailerSize))
      return Fail("Unable to read " + FileName);
    if (!WriteBlockAt(fs_, dst_, kDatTrailerSize, trailer, false, NewFileSize - kDatTrailerSize))
      return Fail("Unable to write " + temp_);
    return true;
  }
  if (command == "COPYRECSFORWARD" && w.size() == 4 && ScriptNumber(w[1], a) &&
      ScriptNumber(w[2], b) && ScriptNumber(w[3], c))
    return CopyRecsForward(a, b, c);
  if (command == "ERASE" && w.size() == 3 && ScriptNumber(w[1], a) && ScriptNumber(w[2], b))
    return Erase(a, b);
  ErrorText = "Unknown resize step: " + line;
  return false;
}

bool TDatResizer::CopyRecsForward(int64_t from, int64_t count, int64_t to) {
  if (from + count > NewCount || to + count > NewCount || to < from)
    return Fail("Records out of the ring");
  const int64_t perBlock = std::max<int64_t>(1, kBlockBytes / OldRecordSize);
  // Read from the old file, which is not written: front to back, so the
  // copy is written in order.
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(perBlock, count - done);
    const int bytes = static_cast<int>(n * OldRecordSize);
    if (!ReadBlockAt(fs_, src_, bytes, buffer_.data(), false, (from + done) * OldRecordSize))
      return Fail("Unable to read " + FileName);
    if (!WriteBlockAt(fs_, dst_, bytes, buffer_.data(), false, (to + done) * OldRecordSize))
      return Fail("Unable to write " + temp_);
    fs_.StartWriteback(dst_, (to + done) * OldRecordSize, bytes);
    done += n;
    progress_ += bytes;
  }
  return true;
}

bool TDatResizer::Erase(int64_t from, int64_t count) {
  if (from + count > NewCount) return Fail("Records out of the ring");
  const int64_t perBlock = std::max<int64_t>(1, kBlockBytes / NewRecordSize);
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(perBlock, count - done);
    for (int64_t k = 0; k < n; ++k) {
      // One record made, the others copied from it with their own number.
      char* rec = buffer_.data() + k * NewRecordSize;
      if (done + k == 0)
        EncodeRecord(rec, NewRecordSize, oldestTime_, "", 0, false);
      else if (k > 0)
        std::memcpy(rec, buffer_.data(), static_cast<std::size_t>(NewRecordSize));
      char text[32] = "Erased line ";
      const std::size_t prefix = std::strlen(text);
      const auto end = std::to_chars(text + prefix, text + sizeof text, from + done + k).ptr;
      const auto length =
          std::min<std::size_t>(static_cast<std::size_t>(end - text), NewTextLength);
      std::memset(rec + kRecTextOffset, 0, static_cast<std::size_t>(NewTextLength));
      std::memcpy(rec + kRecTextOffset, text, length);
    }
    const int bytes = static_cast<int>(n * NewRecordSize);
    if (!WriteBlockAt(fs_, dst_, bytes, buffer_.data(), false, (from + done) * NewRecordSize))
      return Fail("Unable to write " + temp_);
    fs_.StartWriteback(dst_, (from + done) * NewRecordSize, bytes);
    done += n;
    progress_ += bytes;
  }
  return true;
}

}  // namespace quorin
