#include "store/quorin_dat_creator.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "common/fileio.h"
#include "store/blockio.h"
#include "store/store_format.h"

namespace quorin {
namespace {

// For filesystems without fallocate: zeros written for real, so a full disk
// still shows now and not as lost records later.
int AllocateByWriting(FileSystem& fs, int fd, int64_t size) {
  std::vector<char> zeros(1 << 20, 0);
  for (int64_t at = 0; at < size;) {
    const int n =
        static_cast<int>(std::min<int64_t>(size - at, static_cast<int64_t>(zeros.size())));
    if (!WriteBlockAt(fs, fd, n, zeros.data(), false, at)) return errno ? errno : EIO;
    at += n;
  }
  return 0;
}

}  // namespace

TQuorinDatCreator::TQuorinDatCreator(std::shared_ptr<TFillShared> shared, const Clock& clock,
                                     FileSystem& fs)
    : TBaseThread("QuorinFill"), shared_(std::move(shared)), clock_(clock), fs_(fs) {}

TQuorinDatCreator::~TQuorinDatCreator() {
  WaitFor();
  if (handle_ >= 0) fs_.Close(handle_);
}

bool TQuorinDatCreator::PrepareFile(int& err) {
  handle_ = CreateTempBeside(DatFileName, 0644, tempFileName_, fs_);
  if (handle_ < 0) {
    err = errno;
    tempFileName_.clear();
    return false;
  }
  err = fs_.Allocate(handle_, DatFileSize);
  if (err == EOPNOTSUPP || err == ENOSYS) err = AllocateByWriting(fs_, handle_, DatFileSize);
  if (err == 0 && fs_.Truncate(handle_, DatFileSize) != 0) err = errno;
  if (err != 0) {
    fs_.Close(handle_);
    handle_ = -1;
    return false;
  }
  return true;
}

bool TQuorinDatCreator::Publish(int& err) {
  if (fs_.Rename(tempFileName_, DatFileName) != 0) {
    err = errno;
    return false;
  }
  tempFileName_.clear();
  return true;
}

bool TQuorinDatCreator::OpenForResume() {
  std::string ignored;
  handle_ = OpenRegularFile(fs_, DatFileName, O_RDWR, ignored);
  resume_ = handle_ >= 0;
  return resume_;
}

bool TQuorinDatCreator::FillZeroRecords(char* buffer, int64_t first, int n) const {
  const std::size_t room = static_cast<std::size_t>(std::max(TextLength, 0));
  const std::size_t prefixLength = std::min(Prefix.size(), room);
  const TDateTime now = NowDateTime(clock_);
  char digits[24];
  bool any = false;
  for (int k = 0; k < n; ++k) {
    char* rec = buffer + static_cast<std::size_t>(k) * RecordSize;
    if (std::any_of(rec, rec + RecordSize, [](char b) { return b != 0; })) continue;
    any = true;
    std::memcpy(rec + kRecDateTimeOffset, &now, kRecDateTimeSize);
    std::memcpy(rec + kRecTextOffset, Prefix.data(), prefixLength);
    const auto length = static_cast<std::size_t>(
        std::to_chars(digits, digits + sizeof digits, first + k).ptr - digits);
    std::memcpy(rec + kRecTextOffset + prefixLength, digits, std::min(length, room - prefixLength));
  }
  return any;
}

void TQuorinDatCreator::DoWork() {
  if (resume_) {
    ResumeFill();
    return;
  }
  const int perChunk = std::max(1, kFillChunkBytes / RecordSize);
  std::vector<char> buffer(static_cast<std::size_t>(perChunk) * RecordSize, 0);
  const std::size_t room = static_cast<std::size_t>(std::max(TextLength, 0));
  const std::size_t prefixLength = std::min(Prefix.size(), room);
  // The buffer is built once and only the time and the number change per
  // chunk: numbers never get shorter, so no digit of an earlier one remains.
  for (int k = 0; k < perChunk; ++k)
    std::memcpy(buffer.data() + static_cast<std::size_t>(k) * RecordSize + kRecTextOffset,
                Prefix.data(), prefixLength);
  char digits[24];

  int64_t remaining = RecordCount;
  int64_t i = 0;
  while (remaining > 0) {
    const int n = static_cast<int>(std::min<int64_t>(perChunk, remaining));
    // One time stamp per chunk: the chunk is built in well under a millisecond.
    const TDateTime now = NowDateTime(clock_);
    for (int k = 0; k < n; ++k) {
      char* rec = buffer.data() + static_cast<std::size_t>(k) * RecordSize;
      std::memcpy(rec + kRecDateTimeOffset, &now, kRecDateTimeSize);
      const auto length = static_cast<std::size_t>(
          std::to_chars(digits, digits + sizeof digits, i + k).ptr - digits);
      std::memcpy(rec + kRecTextOffset + prefixLength, digits,
                  std::min(length, room - prefixLength));
    }
    bool good = true;
    {
      TMutexLock lock(shared_->Mutex);
      const int64_t first = std::max(i, shared_->WriterFront);
      if (first < i + n) {
        const int64_t skip = first - i;
        good =
            WriteBlockAt(fs_, handle_, static_cast<int>((n - skip) * RecordSize),
                         buffer.data() + skip * RecordSize, false, RecordOffset(first, RecordSize));
      }
    }
    if (!good) break;
    i += n;
    remaining -= n;
  }
  buffer = {};
  // A fill that could not write its records leaves no trailer, so the next
  // writer's open completes it.
  Finish(remaining == 0);
}

void TQuorinDatCreator::ResumeFill() {
  const int perChunk = std::max(1, kFillChunkBytes / RecordSize);
  std::vector<char> buffer(static_cast<std::size_t>(perChunk) * RecordSize, 0);
  bool good = true;
  for (int64_t i = 0; good && i < RecordCount; i += perChunk) {
    const int n = static_cast<int>(std::min<int64_t>(perChunk, RecordCount - i));
    const int bytes = n * RecordSize;
    // Read, filled and written back under the lock the store's appends
    // take, so no line appended meanwhile is overwritten.
    TMutexLock lock(shared_->Mutex);
    good = ReadBlockAt(fs_, handle_, bytes, buffer.data(), false, RecordOffset(i, RecordSize));
    if (good && FillZeroRecords(buffer.data(), i, n))
      good = WriteBlockAt(fs_, handle_, bytes, buffer.data(), false, RecordOffset(i, RecordSize));
  }
  // Without its trailer a fill that failed is tried again at the next open.
  Finish(good);
}

void TQuorinDatCreator::Finish(bool withTrailer) {
  const TDateTime end = NowDateTime(clock_);
  if (withTrailer) WriteBlockAt(fs_, handle_, kDatTrailerSize, &end, false, DataSize);
  fs_.Close(handle_);
  handle_ = -1;
  Terminate();
}

}  // namespace quorin
