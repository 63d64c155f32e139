#include "writer/ports/follower/followerport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <chrono>

#include "common/text.h"

namespace quorin {

namespace {

// Lines handed to the receive path in one block, so a backlog reaches the
// intake in large batches.
constexpr std::size_t kBatchBytes = 256 * 1024;
// The pause between looks that find nothing, and the first pause after a
// look that found lines.
constexpr int kIdlePauseMs = 1000;
constexpr int kFirstPauseMs = 10;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A record no line was written to yet: the creation's filler, or the zeros
// of a data file the filler has not reached.
bool Unwritten(const TQuorinView& view, int64_t recNo, const std::string& text, TDateTime dateTime,
               uint8_t colorNo, uint8_t bits) {
  if (colorNo != 0 || bits != 0) return false;
  if (text.empty()) return std::bit_cast<uint64_t>(dateTime) == 0;
  const std::string filler = kEmptyLinePrefix + std::to_string(recNo);
  return text == filler.substr(0, static_cast<std::size_t>(std::max(0, view.TextLength())));
}

}  // namespace

std::string FollowedDirectory(std::string_view configured, const std::string& baseDir) {
  // The configuration's code page; the file system's names are UTF-8.
  std::string path = Cp1252ToUtf8(configured);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) return path;
  if (path[0] != '/') path = baseDir + path;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
  return path.substr(0, path.rfind('/') + 1);
}

TStoreFollow::TStoreFollow(std::string dir, std::string ownDir)
    : dir_(std::move(dir)), ownDir_(std::move(ownDir)) {}

bool TStoreFollow::Open(std::string& errorText) {
  if (dir_.empty()) {
    errorText = "No channel directory to follow";
    return false;
  }
  struct stat followed {
  }, own{};
  if (::stat(dir_.c_str(), &followed) == 0 && ::stat(ownDir_.c_str(), &own) == 0 &&
      SameFile(followed, own)) {
    errorText = "Won't follow its own channel " + Utf8ToCp1252(dir_);
    return false;
  }
  auto view = std::make_unique<TQuorinView>();
  view->Setup(1, dir_);
  view->OnTrueLine = [this](const TQuorinView& sender, int64_t recNo, const std::string& text,
                            TDateTime dateTime, uint8_t colorNo, uint8_t bits) {
    if (walk_.Active && !probing_) {
      if (Unwritten(sender, recNo, text, dateTime, colorNo, bits)) {
        walk_.SawUnwritten = true;
        walk_.Leading = false;
        return;
      }
      if (walk_.Leading && walk_.LeadLeft > 0 && recNo != walk_.Newest &&
          dateTime >= walk_.NewestTime) {
        --walk_.LeadLeft;
        ++walk_.LeftOut;
        return;
      }
      walk_.Leading = false;
      ++walk_.Reported;
    }
    TRecordSeen& seen = probing_ ? probe_ : last_;
    seen.Valid = true;
    seen.RecNo = recNo;
    seen.Text = text;
    seen.DateTime = std::bit_cast<uint64_t>(dateTime);
    seen.ColorNo = colorNo;
    seen.Bits = bits;
    if (!probing_ && OnRecord) OnRecord(text);
  };
  if (!view->Open(errorText)) {
    // It names the path, in the file system's UTF-8.
    errorText = Utf8ToCp1252(errorText);
    return false;
  }
  view_ = std::move(view);
  xmlFileName_ = view_->XmlFileName();
  // The newest record now: a writer that goes round the ring before the
  // first look overwrites it.
  probing_ = true;
  probe_ = {};
  view_->ReadRecordAt(view_->ReadIndex());
  probing_ = false;
  last_ = probe_;
  return true;
}

std::string TStoreFollow::ChangeOf() const {
  struct stat dat {
  }, pek{}, datOpen{}, pekOpen{};
  if (::stat(view_->DatFileName().c_str(), &dat) != 0 ||
      ::stat(view_->PekFileName().c_str(), &pek) != 0 ||
      ::fstat(view_->DatHandle(), &datOpen) != 0 || ::fstat(view_->PekHandle(), &pekOpen) != 0)
    return "is gone";
  if (!SameFile(dat, datOpen) || !SameFile(pek, pekOpen)) return "was recreated";
  if (datOpen.st_size > view_->DatFileSize()) return "was grown";
  if (datOpen.st_size < view_->DatFileSize()) return "was shrunk";
  return {};
}

bool TStoreFollow::Lapped() {
  if (!last_.Valid) return false;
  probing_ = true;
  probe_ = {};
  view_->ReadRecordAt(last_.RecNo);
  probing_ = false;
  if (!probe_.Valid || probe_ == last_) return false;
  // The record there now is the one the next lap would overwrite.
  last_ = probe_;
  return true;
}

bool TStoreFollow::TFileId::SameAs(const TFileId& o) const {
  if (Dev != o.Dev || Ino != o.Ino) return false;
  return !HasBirth || !o.HasBirth || (BirthSec == o.BirthSec && BirthNsec == o.BirthNsec);
}

bool TStoreFollow::DatIdentity(TFileId& id) const {
  struct statx st {};
  if (!view_ || ::statx(view_->DatHandle(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0)
    return false;
  id.Dev = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
  id.Ino = st.stx_ino;
  id.HasBirth = (st.stx_mask & STATX_BTIME) != 0;
  id.BirthSec = st.stx_btime.tv_sec;
  id.BirthNsec = st.stx_btime.tv_nsec;
  return true;
}

int64_t TStoreFollow::ReportFromOldest(int64_t overwritten) {
  const int64_t newest = view_->CurrentIndex();
  const int64_t count = view_->RecordCount();
  if (newest < 0 || newest >= count) return 0;
  probing_ = true;
  probe_ = {};
  view_->ReadRecordAt(newest);
  probing_ = false;
  walk_ = {};
  walk_.Active = true;
  walk_.Newest = newest;
  walk_.NewestTime = std::bit_cast<TDateTime>(probe_.DateTime);
  walk_.LeadLeft = probe_.Valid ? TQuorin::RunCapacityFor(view_->RecordSize(), count) : 0;
  view_->ReadRecords(NextIndexOf(newest, count), count);
  walk_.Active = false;
  // A ring with records never written has not gone round since it was made.
  if (!walk_.SawUnwritten) passedOver_ += overwritten + walk_.LeftOut;
  return walk_.Reported;
}

int64_t TStoreFollow::Look() {
  // A ring the writer grew goes on from the same line; the lap check
  // starts again from the next record reported.
  if (view_ && view_->AdoptGrownDatFile()) last_.Valid = false;
  if (view_) {
    const std::string why = ChangeOf();
    if (!why.empty()) {
      lostKnown_ = DatIdentity(lost_);
      view_.reset();
      change_ = "The followed store in " + Utf8ToCp1252(dir_) + " " + why;
      note_ = change_;
    }
  }
  if (!view_) {
    std::string errorText;
    if (!Open(errorText)) {
      note_ = change_ + ": " + errorText + "; trying again";
      return 0;
    }
    // Another data file is a new store: every line in it is new here.
    TFileId id;
    if (lostKnown_ && DatIdentity(id) && !id.SameAs(lost_)) {
      note_ = change_ + "; following the new store from its oldest line";
      // From its first record, where its first line went, to the pointer.
      return ReportFromOldest(NextIndexOf(view_->CurrentIndex(), view_->RecordCount()));
    }
    note_ = change_ + "; following it again from its newest line";
  }
  // The writer went round the ring since the last look: every record in it
  // is new, and those between the last one reported and the newest were
  // written over at least once.
  if (Lapped()) return ReportFromOldest(view_->Follow(0));
  return view_->Follow();
}

class TSerIQuorin::TWorker : public TBaseThread {
 public:
  TWorker(TSerIQuorin& port, std::unique_ptr<TStoreFollow> follow)
      : TBaseThread("Follower"), port_(port), follow_(std::move(follow)) {
    follow_->OnRecord = [this](const std::string& text) {
      batch_ += text;
      batch_ += static_cast<char>(port_.LFChar);
      if (batch_.size() >= kBatchBytes) Flush();
    };
  }
  ~TWorker() override {
    TerminateAndWake();
    WaitFor();
  }

 protected:
  void DoWork() override {
    const int64_t fresh = follow_->Look();
    Flush();
    port_.passedOver_.store(follow_->PassedOver());
    std::string status = follow_->Note().empty() ? "Reading..." : follow_->Note();
    if (follow_->PassedOver() > 0)
      status += "; at least " + std::to_string(follow_->PassedOver()) +
                " lines passed over while the followed writer went round the ring";
    if (status != status_) port_.SetStatus(status_ = status);
    // A look that found lines looks again at once, and the pauses after it
    // grow back to a second only step by step, so a writer that is busy or
    // writes in bursts is kept up with.
    if (fresh > 0) {
      pauseMs_ = kFirstPauseMs;
      return;
    }
    if (!Terminated()) WakeEvent.Wait(std::chrono::milliseconds(pauseMs_));
    pauseMs_ = std::min(pauseMs_ * 2, kIdlePauseMs);
  }

 private:
  void Flush() {
    if (batch_.empty()) return;
    port_.DataReceived(&port_, 0, true, batch_.data(), static_cast<int32_t>(batch_.size()));
    batch_.clear();
  }

  TSerIQuorin& port_;
  std::unique_ptr<TStoreFollow> follow_;
  std::string batch_;
  std::string status_ = "Reading...";
  int pauseMs_ = kIdlePauseMs;
};

TSerIQuorin::TSerIQuorin(const TPortContext& context)
    : TSerIThreaded(context), portNo_(NextPseudoPort()) {}

TSerIQuorin::~TSerIQuorin() {
  StopWorker();
}

bool TSerIQuorin::DoOpen(std::string& errorText) {
  openError_.clear();
  TSerIThreaded::DoOpen(errorText);
  if (!IsOpen()) {
    errorText = openError_;
    TMutexLock lock(paramLock_);
    followedXml_.clear();
  }
  return true;
}

std::string TSerIQuorin::ParamText() const {
  if (!IsOpen()) return {};
  TMutexLock lock(paramLock_);
  return followedXml_;
}

std::unique_ptr<TBaseThread> TSerIQuorin::MakeWorker() {
  auto follow =
      std::make_unique<TStoreFollow>(FollowedDirectory(Path, Context().DataDir), Context().DataDir);
  if (!follow->Open(openError_)) {
    SetStatus(openError_);
    return nullptr;
  }
  {
    TMutexLock lock(paramLock_);
    followedXml_ = Utf8ToCp1252(follow->XmlFileName());
  }
  return std::make_unique<TWorker>(*this, std::move(follow));
}

namespace {

std::unique_ptr<TSerI> CreateFollower(const TConfigList& config, const TPortContext& context,
                                      std::string&) {
  auto port = std::make_unique<TSerIQuorin>(context);
  port->Path = ConfigLine(config, 6);
  return port;
}

}  // namespace

TPortType FollowerPortType() {
  return {"QUORIN", &CreateFollower};
}

}  // namespace quorin
