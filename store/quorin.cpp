#include "store/quorin.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/convert.h"
#include "common/fileio.h"
#include "common/text.h"
#include "common/xmldoc.h"
#include "store/blockio.h"

namespace quorin {
namespace {

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// An absolute path with no empty, "." or ".." part is normal as it stands.
bool IsNormalAbsolute(std::string_view dir) {
  if (dir.empty() || dir.front() != '/') return false;
  for (std::string_view part : {"//", "/./", "/../"})
    if (dir.find(part) != std::string_view::npos) return false;
  return !dir.ends_with("/.") && !dir.ends_with("/..");
}

std::string ExpandDir(const std::string& dir) {
  namespace fs = std::filesystem;
  if (IsNormalAbsolute(dir)) return WithSlash(dir);
  std::error_code ec;
  fs::path p = dir.empty() ? fs::current_path(ec) : fs::absolute(dir, ec);
  if (ec) return WithSlash(dir);
  std::string s = p.lexically_normal().string();
  return WithSlash(s);
}

// A failed pointer write is retried a few times before the append gives up.
constexpr int kPointerWriteTries = 3;

// The bytes a held run may grow to before it is written: a drain's worth of
// records of any usual size, one write each way round the ring's end.
constexpr int64_t kRunBytes = int64_t{1} << 20;

}  // namespace

// What a create made so far, so that a create failing half way removes it
// again and the next start is not stopped by a lone file.
struct TQuorin::CreateUndo {
  explicit CreateUndo(FileSystem& fs) : fs(fs) {}
  FileSystem& fs;
  std::vector<std::string> dirs;  // created, outermost first
  std::string datTemp;
  std::string datFile;
  std::string pekFile;
  std::string xmlFile;
  bool xmlWritten = false;
  bool xmlExisted = false;
  std::string xmlOld;

  void Run() {
    if (!pekFile.empty()) fs.Unlink(pekFile);
    if (!datTemp.empty()) fs.Unlink(datTemp);
    if (!datFile.empty()) fs.Unlink(datFile);
    if (xmlWritten) {
      std::string ignored;
      if (xmlExisted)
        WritePrivateFileAtomic(xmlFile, xmlOld, ignored, fs);
      else
        fs.Unlink(xmlFile);
    }
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) fs.RemoveDir(*it);
  }
};

namespace {

// Two writers creating in one directory at once: the directory's advisory
// lock lets one of them through; the other finds the store made or in the
// making and stops as a second writer.
class DirLock {
 public:
  DirLock(FileSystem& fs, const std::string& dir) : fs_(fs) {
    fd_ = fs_.Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    err_ = fd_ < 0 ? errno : fs_.Flock(fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  }
  ~DirLock() {
    if (fd_ >= 0) fs_.Close(fd_);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  int Error() const { return err_; }

 private:
  FileSystem& fs_;
  int fd_ = -1;
  int err_ = 0;
};

}  // namespace

TQuorin::TQuorin(const Clock& clock, FileSystem& fs) : clock_(clock), fs_(fs) {}

TQuorin::~TQuorin() {
  WaitForFill();
  SettleRun();
  CloseFiles();
}

void TQuorin::Setup(int quorinNo, const std::string& baseDir, const std::string& channelName,
                    int textLength, int64_t byteSize) {
  SettleRun();
  quorinNo_ = quorinNo;
  baseDir_ = ExpandDir(baseDir);
  xmlFileName_ = baseDir_ + kXmlFileName;
  datFileName_ = baseDir_ + kDatFileName;
  pekFileName_ = baseDir_ + kPekFileName;
  channelName_ = channelName;
  recordSize_ = RecordSizeOf(textLength);
  recordSizeText_.clear();
  recordCount_ = recordSize_ > 0 ? byteSize / recordSize_ : 0;
  dataSize_ = recordCount_ * recordSize_;
  datFileSize_ = dataSize_ + kDatTrailerSize;
  textLength_ = textLength;
}

void TQuorin::SetDefaults() {
  channelName_ = kDefaultChannelName;
  textLength_ = kDefaultTextLength;
  recordCount_ = kDefaultRecordCount;
}

void TQuorin::SetFromDatFile(pugi::xml_node node) {
  SetDefaults();
  UpdateRecordSize();
  const std::string name = xml::ReadText(node, "ChannelName", "");
  if (!name.empty()) channelName_ = name;
  const std::string version = xml::ReadText(node, "CreatedVersion", "");
  if (!version.empty()) createdVersion_ = version;
  machineName_ = xml::ReadText(node, "MachineName", machineName_);
  const std::string sizeText = Trim(xml::ReadText(node, "RecordSize", ""));
  if (!sizeText.empty() && sizeText != "0") {
    recordSize_ = StrToIntDef(sizeText, 0);
    recordSizeText_ = std::to_string(recordSize_) == sizeText ? std::string() : sizeText;
    textLength_ = TextLengthOf(recordSize_);
  }
  CalcFileSize();
}

void TQuorin::UpdateRecordSize() {
  SettleRun();
  recordSizeText_.clear();
  recordSize_ = RecordSizeOf(textLength_);
}

int64_t TQuorin::CalcFileSize() {
  dataSize_ = recordCount_ * recordSize_;
  datFileSize_ = dataSize_ + kDatTrailerSize;
  return datFileSize_;
}

int64_t TQuorin::CalcFileSize(int recordSize, int64_t recordCount) {
  return DatFileSizeOf(recordSize, recordCount);
}

void TQuorin::FillDefaultPaths() {
  if (xmlFileName_.empty()) xmlFileName_ = baseDir_ + kXmlFileName;
  if (datFileName_.empty()) datFileName_ = baseDir_ + kDatFileName;
  if (pekFileName_.empty()) pekFileName_ = baseDir_ + kPekFileName;
}

bool TQuorin::Open(bool createIfMissing, bool readOnly, std::string& errorText) {
  if (isOpen_) Close();
  readOnly_ = readOnly;
  FillDefaultPaths();
  // A reader only opens: it asks which files are missing once an open failed.
  if (readOnly && OpenExisting(errorText)) return true;
  const bool datExists = FileExists(fs_, datFileName_);
  const bool pekExists = FileExists(fs_, pekFileName_);
  const bool xmlExists = FileExists(fs_, xmlFileName_);
  if (datExists && pekExists && xmlExists) return readOnly ? false : OpenExisting(errorText);
  if (createIfMissing && !readOnly) return CreateNew(errorText);
  errorText = "These Quorin files does not exist in " + baseDir_ + std::string(CRLF);
  if (!datExists) errorText += std::string(CRLF) + datFileName_;
  if (!pekExists) errorText += std::string(CRLF) + pekFileName_;
  if (!xmlExists) errorText += std::string(CRLF) + xmlFileName_;
  return false;
}

bool TQuorin::PointerOfCutCreate() {
  // A create renames its pointer file into place just before its data file:
  // a pointer file alone beside the create's hidden data file is that
  // create's, cut short between the two.
  return !FileExists(fs_, datFileName_) && FileExists(fs_, pekFileName_) &&
         !TempsBeside(datFileName_).empty();
}

TStoreFiles TQuorin::FindStoreFiles() {
  FillDefaultPaths();
  const bool datExists = FileExists(fs_, datFileName_);
  const bool pekExists = FileExists(fs_, pekFileName_);
  const bool xmlExists = FileExists(fs_, xmlFileName_);
  if (datExists && pekExists && xmlExists) return TStoreFiles::Complete;
  if (!datExists && (!pekExists || PointerOfCutCreate()))
    return xmlExists ? TStoreFiles::SettingsOnly : TStoreFiles::None;
  return TStoreFiles::Damaged;
}

bool TQuorin::AdoptRingOfCutCreate() {
  FillDefaultPaths();
  if (recordSize_ < kMinRecordSize) return false;
  for (const std::string& temp : TempsBeside(datFileName_)) {
    std::string ignored;
    const int fd = OpenRegularFile(fs_, temp, O_RDONLY, ignored);
    if (fd < 0) continue;
    const int64_t dataSize = FileSizeOfHandle(fs_, fd) - kDatTrailerSize;
    fs_.Close(fd);
    if (dataSize <= 0 || dataSize % recordSize_ != 0 || dataSize / recordSize_ > kMaxRecordCount)
      continue;
    recordCount_ = dataSize / recordSize_;
    CalcFileSize();
    return true;
  }
  return false;
}

bool TQuorin::LoadXml(std::string& errorText) {
  auto doc = std::make_unique<pugi::xml_document>();
  std::string loadError;
  if (!xml::LoadFromFile(*doc, xmlFileName_, loadError)) {
    errorText = "Quorin is unable to read from xml document. " + loadError;
    return false;
  }
  xml_ = std::move(doc);
  datFileNode_ = xml::Child(xml_->document_element(), "DatFile");
  return true;
}

bool TQuorin::OpenExisting(std::string& errorText) {
  if (!LoadXml(errorText)) return false;
  if (!ReadDatFileNode(datFileNode_)) {
    errorText = "Quorin is unable to read from xml document.";
    return false;
  }
  // A reader never writes the settings back: it keeps only what it read.
  if (readOnly_) {
    datFileNode_ = pugi::xml_node();
    xml_.reset();
  }
  // Records too small to hold a text beside the time and the tail are
  // refused like a missing size.
  if (recordSize_ < kMinRecordSize || recordSize_ > kMaxRecordSize) {
    errorText = IllegalRecordSizeText();
    return false;
  }
  if (!OpenDatFile(errorText) || !OpenPekFile(errorText)) {
    CloseFiles();
    return false;
  }
  if (!readOnly_ && !ReadWriteIndex()) {
    errorText = "Unable to read the pointer file " + pekFileName_;
    CloseFiles();
    return false;
  }
  // Holding the writer's lock, no other process of ours writes here now.
  if (!readOnly_) RemoveStaleTempFiles();
  isOpen_ = true;
  textLength_ = TextLengthOf(recordSize_);
  readIndex_ = currentIndex_;
  if (!readOnly_) ResumeUnfinishedFill();
  return true;
}

void TQuorin::ResumeUnfinishedFill() {
  // The fill writes the trailer last: a zero trailer is a fill that a crash
  // cut short, whose records from there on are still zero.
  char trailer[kDatTrailerSize] = {};
  if (!ReadBlockAt(fs_, datHandle_, kDatTrailerSize, trailer, false, dataSize_) ||
      std::any_of(trailer, trailer + kDatTrailerSize, [](char b) { return b != 0; }))
    return;
  auto shared = std::make_shared<TFillShared>();
  auto creator = std::make_unique<TQuorinDatCreator>(shared, clock_, fs_);
  SetUpFill(*creator);
  if (!creator->OpenForResume()) return;
  fillShared_ = std::move(shared);
  creator_ = std::move(creator);
  creator_->Start();
}

void TQuorin::SetUpFill(TQuorinDatCreator& creator) const {
  creator.RecordSize = recordSize_;
  creator.RecordCount = static_cast<int32_t>(recordCount_);
  creator.TextLength = TextLengthOf(recordSize_);
  creator.DatFileName = datFileName_;
  creator.DatFileSize = datFileSize_;
  creator.DataSize = dataSize_;
  creator.Prefix = kEmptyLinePrefix;
}

void TQuorin::RemoveStaleTempFiles() {
  for (const std::string* name : {&datFileName_, &pekFileName_, &xmlFileName_})
    RemoveStaleTemps(*name, fs_);
}

bool TQuorin::OpenDatFile(std::string& errorText) {
  std::string whyNot;
  datHandle_ = OpenRegularFile(fs_, datFileName_, readOnly_ ? O_RDONLY : O_RDWR, whyNot);
  if (datHandle_ < 0) {
    errorText = "Unable to open data file " + datFileName_ + ": " + whyNot;
    return false;
  }
  datFileSize_ = FileSizeOfHandle(fs_, datHandle_);
  dataSize_ = datFileSize_ - kDatTrailerSize;
  recordCount_ = dataSize_ > 0 ? dataSize_ / recordSize_ : 0;
  if (dataSize_ <= 0 || dataSize_ % recordSize_ != 0 || recordCount_ > kMaxRecordCount) {
    errorText = "QUORIN.DAT file has wrong size";
    return false;
  }
  return true;
}

bool TQuorin::ReopenDatFile(std::string& errorText) {
  SettleRun();
  const int oldHandle = datHandle_;
  const int64_t oldFileSize = datFileSize_, oldDataSize = dataSize_, oldCount = recordCount_;
  if (!OpenDatFile(errorText)) {
    if (datHandle_ >= 0) fs_.Close(datHandle_);
    datHandle_ = oldHandle;
    datFileSize_ = oldFileSize;
    dataSize_ = oldDataSize;
    recordCount_ = oldCount;
    return false;
  }
  if (oldHandle >= 0) fs_.Close(oldHandle);
  return true;
}

bool TQuorin::DatFileReplaced() const {
  struct stat named {
  }, open{};
  return datHandle_ >= 0 && fs_.Stat(datFileName_, &named) == 0 &&
         ::fstat(datHandle_, &open) == 0 &&
         (named.st_dev != open.st_dev || named.st_ino != open.st_ino);
}

bool TQuorin::AdoptGrownDatFile() {
  if (!readOnly_ || !isOpen_ || recordSize_ < kMinRecordSize || !DatFileReplaced()) return false;
  std::string ignored;
  const int fd = OpenRegularFile(fs_, datFileName_, O_RDONLY, ignored);
  if (fd < 0) return false;
  const int64_t dataSize = FileSizeOfHandle(fs_, fd) - kDatTrailerSize;
  const int64_t count = dataSize > 0 ? dataSize / recordSize_ : 0;
  // Only a grown ring of the same records keeps the numbers of the old one.
  if (dataSize % recordSize_ != 0 || count <= recordCount_ || count > kMaxRecordCount ||
      currentIndex_ < 0 || currentIndex_ >= recordCount_) {
    fs_.Close(fd);
    return false;
  }
  // The last record seen kept its number when it lay up to the writer's
  // newest at the growth, else it moved up by the growth: its bytes tell.
  std::vector<char> seen(static_cast<std::size_t>(recordSize_));
  std::vector<char> there(seen.size());
  int64_t at = -1;
  if (ReadBlockAt(fs_, datHandle_, recordSize_, seen.data(), true,
                  RecordOffset(currentIndex_, recordSize_))) {
    for (int64_t candidate : {currentIndex_, currentIndex_ + count - recordCount_}) {
      if (ReadBlockAt(fs_, fd, recordSize_, there.data(), true,
                      RecordOffset(candidate, recordSize_)) &&
          there == seen) {
        at = candidate;
        break;
      }
    }
  }
  if (at < 0) {
    fs_.Close(fd);
    return false;
  }
  fs_.Close(datHandle_);
  datHandle_ = fd;
  dataSize_ = count * recordSize_;
  datFileSize_ = dataSize_ + kDatTrailerSize;
  recordCount_ = count;
  currentIndex_ = at;
  return true;
}

bool TQuorin::OpenPekFile(std::string& errorText) {
  std::string whyNot;
  pekHandle_ = OpenRegularFile(fs_, pekFileName_, readOnly_ ? O_RDONLY : O_RDWR, whyNot);
  if (pekHandle_ < 0) {
    errorText = "Unable to open pointer file " + pekFileName_ + ": " + whyNot;
    return false;
  }
  if (!readOnly_) {
    const int err = TryLockRange(fs_, pekHandle_, F_WRLCK, kWriterLockOffset, 1);
    if (err == EAGAIN || err == EACCES) {
      errorText = "There is another Quorin writer running in this directory.";
      return false;
    }
    if (err != 0) {
      errorText = "Unable to lock pointer file " + pekFileName_ + ": " + SystemErrorText(err);
      return false;
    }
  }
  // A reader learns the size from its first read of the pointer.
  if (readOnly_) return ReadFirstPointer(errorText);
  const int64_t size = FileSizeOfHandle(fs_, pekHandle_);
  if (size < kPekMinSize || size > kPekSize) {
    errorText = "QUORIN.PEK file has wrong size";
    return false;
  }
  pekFileSize_ = static_cast<int>(size);
  return true;
}

bool TQuorin::ReadFirstPointer(std::string& errorText) {
  // One byte more than a pointer file holds tells a file that is too long.
  char bytes[kPekSize + 1] = {};
  const int n = ReadUpToAt(fs_, pekHandle_, sizeof bytes, bytes, 0);
  if (n < 0) {
    errorText = "Unable to read the pointer file " + pekFileName_;
    return false;
  }
  if (n < kPekMinSize || n > kPekSize) {
    errorText = "QUORIN.PEK file has wrong size";
    return false;
  }
  pekFileSize_ = n;
  currentIndex_ = PointerFromBytes(bytes, n);
  return true;
}

bool TQuorin::ReadPointerBytes(char (&bytes)[kPekSize], int& count) const {
  if (pekHandle_ < 0) return false;
  std::fill(std::begin(bytes), std::end(bytes), 0);
  count = std::min(pekFileSize_, kPekSize);
  return ReadBlockAt(fs_, pekHandle_, count, bytes, true, 0);
}

bool TQuorin::ReadWriteIndex() {
  char bytes[kPekSize];
  int count = 0;
  if (!ReadPointerBytes(bytes, count)) return false;
  currentIndex_ = PointerFromBytes(bytes, count);
  // Appends rewrite only the low half; high bytes that are not zero would
  // hide every new number from the readers, so the writer clears them.
  if (!readOnly_)
    pekHighBytesSet_ =
        std::any_of(bytes + kPekAppendSize, bytes + kPekSize, [](char b) { return b != 0; });
  return true;
}

bool TQuorin::PeekWriteIndex(int64_t& index) const {
  char bytes[kPekSize];
  int count = 0;
  if (!ReadPointerBytes(bytes, count)) return false;
  index = PointerFromBytes(bytes, count);
  return true;
}

bool TQuorin::MakeBaseDir(CreateUndo& undo) {
  namespace stdfs = std::filesystem;
  if (FileExists(fs_, baseDir_)) return true;
  const stdfs::path dir = stdfs::path(xmlFileName_).parent_path();
  for (stdfs::path p = dir; !p.empty() && !FileExists(fs_, p.string()); p = p.parent_path()) {
    undo.dirs.insert(undo.dirs.begin(), p.string());
    if (p == p.parent_path()) break;
  }
  for (const std::string& d : undo.dirs)
    if (fs_.MakeDir(d, 0755) != 0 && errno != EEXIST) return false;
  std::error_code ec;
  return stdfs::is_directory(dir, ec);
}

std::string TQuorin::IllegalRecordSizeText() const {
  return "Illegal record size: " +
         (recordSizeText_.empty() ? std::to_string(recordSize_) : recordSizeText_);
}

bool TQuorin::CheckCreateSizes(std::string& errorText) {
  if (recordSize_ < kMinRecordSize || recordSize_ > kMaxRecordSize) {
    errorText = IllegalRecordSizeText();
    return false;
  }
  if (recordCount_ < 1 || recordCount_ > kMaxRecordCount) {
    errorText = "Illegal record count: " + std::to_string(recordCount_);
    return false;
  }
  return true;
}

bool TQuorin::CreateNew(std::string& errorText) {
  const std::string failedText =
      "Unable to create ini file in " + baseDir_ + " for Quorin channel '" + channelName_ + "'";
  CreateUndo undo(fs_);
  undo.xmlFile = xmlFileName_;

  if (!MakeBaseDir(undo)) {
    undo.Run();
    errorText = "Unable to create base directory " + baseDir_ + " for Quorin channel '" +
                channelName_ + "'";
    return false;
  }
  DirLock dirLock(fs_, baseDir_);
  if (dirLock.Error() == EWOULDBLOCK) {
    errorText = "There is another Quorin writer running in this directory.";
    return false;
  }
  if (dirLock.Error() != 0) {
    undo.Run();
    errorText = failedText + ": " + SystemErrorText(dirLock.Error());
    return false;
  }
  // Another writer may have finished a create while this one waited.
  if (FileExists(fs_, datFileName_)) {
    if (FileExists(fs_, pekFileName_) && FileExists(fs_, xmlFileName_))
      return OpenExisting(errorText);
    errorText = "Quorin data file exists, but not xml and/or pek file.";
    return false;
  }
  // A pointer file without its data file is damage, unless a create cut
  // short left it (the new one then takes its place).
  if (FileExists(fs_, pekFileName_) && !PointerOfCutCreate()) {
    errorText = "Quorin pointer file exists, but not the data file.";
    return false;
  }
  if (!CheckCreateSizes(errorText)) {
    undo.Run();
    return false;
  }
  CalcFileSize();
  // Left by a create that crashed: without a data file no store was ever
  // complete here, and only the holder of the directory's lock creates.
  RemoveStaleTempFiles();

  auto shared = std::make_shared<TFillShared>();
  auto creator = std::make_unique<TQuorinDatCreator>(shared, clock_, fs_);
  SetUpFill(*creator);
  int err = 0;
  const bool prepared = creator->PrepareFile(err);
  undo.datTemp = creator->TempFileName();
  if (!prepared) {
    undo.Run();
    errorText = failedText;
    return false;
  }
  if (!CreateXml(undo, errorText)) {
    undo.Run();
    return false;
  }
  readIndex_ = recordCount_ - 1;
  currentIndex_ = readIndex_;
  if (!CreatePekFile(undo, errorText)) {
    CloseFiles();
    undo.Run();
    return false;
  }
  // The data file gets its name last: until then a crash leaves no store.
  if (!creator->Publish(err)) {
    CloseFiles();
    undo.Run();
    errorText = failedText + ": " + SystemErrorText(err);
    return false;
  }
  undo.datTemp.clear();
  undo.datFile = datFileName_;
  if (!OpenDatFile(errorText)) {
    CloseFiles();
    undo.Run();
    return false;
  }
  textLength_ = TextLengthOf(recordSize_);
  fillShared_ = std::move(shared);
  creator_ = std::move(creator);
  creator_->Start();
  isOpen_ = true;
  return true;
}

bool TQuorin::CreateXml(CreateUndo& undo, std::string& errorText) {
  // A settings document already there keeps everything but its DatFile; one
  // that cannot be read is the user's to mend, not ours to overwrite.
  auto doc = std::make_unique<pugi::xml_document>();
  undo.xmlExisted = FileExists(fs_, xmlFileName_);
  std::string loadError;
  if (undo.xmlExisted) {
    if (!ReadWholeFile(xmlFileName_, undo.xmlOld, loadError)) {
      errorText = "Quorin is unable to read from xml document. " + loadError;
      return false;
    }
    if (!xml::LoadFromString(*doc, undo.xmlOld, loadError)) {
      errorText = "Quorin is unable to read from xml document. " + xmlFileName_ + ": " + loadError;
      return false;
    }
  }
  pugi::xml_node root = doc->document_element();
  if (!root) root = doc->append_child(kSettingsRootName);
  pugi::xml_node node = xml::ChildOrAdd(root, "DatFile");
  WriteDatFileNode(node);
  std::string saveError;
  undo.xmlWritten = true;
  // The writer keeps passwords in clear in this document: a new one is
  // its owner's alone.
  if (!WritePrivateFileAtomic(xmlFileName_, xml::SaveToString(*doc), saveError, fs_,
                              &xmlGroupNote_)) {
    errorText = "Unable to create settings document " + xmlFileName_ + ": " + saveError;
    return false;
  }
  xml_ = std::move(doc);
  datFileNode_ = node;
  return true;
}

bool TQuorin::CreatePekFile(CreateUndo& undo, std::string& errorText) {
  // Written under a hidden name and renamed, so a reader never meets a
  // pointer file without its number.
  std::string temp;
  pekHandle_ = CreateTempBeside(pekFileName_, 0644, temp, fs_);
  if (pekHandle_ < 0) {
    errorText = "Unable to create pointer file " + pekFileName_ + ": " + SystemErrorText(errno);
    return false;
  }
  const int64_t value = currentIndex_;
  int err = TryLockRange(fs_, pekHandle_, F_WRLCK, kWriterLockOffset, 1);
  if (err == 0 && !WriteBlockAt(fs_, pekHandle_, kPekSize, &value, false, 0))
    err = errno ? errno : EIO;
  if (err == 0 && fs_.Rename(temp, pekFileName_) != 0) err = errno;
  if (err != 0) {
    fs_.Unlink(temp);
    errorText = "Unable to create pointer file " + pekFileName_ + ": " + SystemErrorText(err);
    return false;
  }
  undo.pekFile = pekFileName_;
  pekFileSize_ = kPekSize;
  return true;
}

bool TQuorin::ReadDatFileNode(pugi::xml_node node) {
  if (!node) return false;
  machineName_ = xml::ReadText(node, "MachineName", "");
  channelName_ = xml::ReadText(node, "ChannelName", "");
  // A size that is no number reads as 0; its text is kept for the message.
  const std::string sizeText = Trim(xml::ReadText(node, "RecordSize", "0"));
  recordSize_ = StrToIntDef(sizeText, 0);
  recordSizeText_ = std::to_string(recordSize_) == sizeText ? std::string() : sizeText;
  return true;
}

void TQuorin::WriteDatFileNode(pugi::xml_node node) const {
  xml::RemoveChildren(node);
  xml::AddText(node, "ChannelName", channelName_);
  if (!createdVersion_.empty()) xml::AddText(node, "CreatedVersion", createdVersion_);
  xml::AddText(node, "MachineName", machineName_);
  xml::AddInt(node, "RecordSize", recordSize_);
}

bool TQuorin::AddLine(const std::string& text, uint8_t colorNo, TDateTime dateTime, uint8_t bits) {
  if (!isOpen_) return false;
  // Held records and lines a failed flush kept go first; while they cannot,
  // new ones wait behind them: in the queue when it holds any, else in the
  // run.
  FlushRun();
  if (!offline_ && !offlineQueue_.empty()) FlushOffline();
  if (offline_ || !offlineQueue_.empty()) {
    QueueOfflineLine(text, colorNo, dateTime, bits);
    return true;
  }
  if (heldCount_ > 0) return HoldLine(text, colorNo, dateTime, bits);
  return WriteLine(text, colorNo, dateTime, bits);
}

bool TQuorin::WriteLine(const std::string& text, uint8_t colorNo, TDateTime dateTime, uint8_t bits,
                        bool* recordWritten) {
  recordBuffer_.resize(static_cast<std::size_t>(recordSize_));
  EncodeRecord(recordBuffer_.data(), recordSize_, dateTime, text, colorNo, bits != 0);
  return AppendRecord(recordBuffer_.data(), recordWritten);
}

bool TQuorin::AppendRecord(const char* record, bool* recordWritten) {
  if (!isOpen_) return false;
  const int64_t next = NextIndexOf(currentIndex_, recordCount_);
  // A record that did not reach the file does not move the ring.
  if (!WriteStretch(next, 1, record)) return false;
  if (recordWritten) *recordWritten = true;
  currentIndex_ = next;
  return WritePointer();
}

bool TQuorin::WriteStretch(int64_t at, int64_t n, const char* records) {
  const int64_t offset = RecordOffset(at, recordSize_);
  const int count = static_cast<int>(n * recordSize_);
  bool written;
  errno = 0;
  if (fillShared_ && FillRunning()) {
    TMutexLock lock(fillShared_->Mutex);
    written = WriteBlockAt(fs_, datHandle_, count, records, true, offset);
    if (written) fillShared_->WriterFront = std::max(fillShared_->WriterFront, at + n);
  } else {
    fillShared_.reset();
    written = WriteBlockAt(fs_, datHandle_, count, records, true, offset);
  }
  writeError_ = written ? 0 : errno != 0 ? errno : EIO;
  return written;
}

int64_t TQuorin::RunCapacityFor(int recordSize, int64_t recordCount) {
  if (recordSize < 1) return 1;
  return std::max<int64_t>(1, std::min<int64_t>(recordCount - 1, kRunBytes / recordSize));
}

int64_t TQuorin::RunCapacity() const {
  return RunCapacityFor(recordSize_, recordCount_);
}

bool TQuorin::AddLineToRun(const std::string& text, uint8_t colorNo, TDateTime dateTime,
                           uint8_t bits) {
  if (!isOpen_ || recordSize_ < kMinRecordSize) return false;
  if (offline_ || !offlineQueue_.empty()) return AddLine(text, colorNo, dateTime, bits);
  return HoldLine(text, colorNo, dateTime, bits);
}

bool TQuorin::AddLineBehindRun(const std::string& text, uint8_t colorNo, TDateTime dateTime,
                               uint8_t bits) {
  // Behind a full run or queued lines that failed, a line does not try the
  // failing file again: the next flush tries them all.
  const bool behind = !offlineQueue_.empty() || heldCount_ >= RunCapacity();
  if (!(isOpen_ && writeError_ != 0 && behind) && AddLineToRun(text, colorNo, dateTime, bits))
    return true;
  if (!isOpen_ || recordSize_ < kMinRecordSize || writeError_ == 0) return false;
  QueueOfflineLine(text, colorNo, dateTime, bits);
  return true;
}

bool TQuorin::HoldLine(const std::string& text, uint8_t colorNo, TDateTime dateTime, uint8_t bits) {
  const int64_t capacity = RunCapacity();
  // A full run that cannot be written refuses the line, as a failing
  // AddLine does, rather than grow without end on a failing disk.
  if (heldCount_ >= capacity && !FlushRun() && heldCount_ >= capacity) return false;
  const auto needed = static_cast<std::size_t>((heldCount_ + 1) * recordSize_);
  if (run_.size() < needed)
    run_.resize(std::max(needed, static_cast<std::size_t>(capacity * recordSize_)));
  EncodeRecord(run_.data() + heldCount_ * recordSize_, recordSize_, dateTime, text, colorNo,
               bits != 0);
  if (++heldCount_ >= capacity) FlushRun();
  return true;
}

bool TQuorin::FlushRun() {
  // Queued lines a failed write left behind go now, not only with the next line.
  if (heldCount_ == 0) return !isOpen_ || offline_ || offlineQueue_.empty() || FlushOffline();
  if (!isOpen_) return false;
  int64_t done = 0;
  while (done < heldCount_) {
    const int64_t at = NextIndexOf(currentIndex_, recordCount_);
    const int64_t n = std::min(heldCount_ - done, recordCount_ - at);
    if (!WriteStretch(at, n, run_.data() + done * recordSize_)) break;
    done += n;
    currentIndex_ = at + n - 1;
  }
  const bool allWritten = done == heldCount_;
  if (!allWritten) {
    ++runWriteFailures_;
    std::memmove(run_.data(), run_.data() + done * recordSize_,
                 static_cast<std::size_t>((heldCount_ - done) * recordSize_));
  }
  heldCount_ -= done;
  // The pointer moves only over records that are in the file.
  if (done == 0) return false;
  const bool pointerWritten = WritePointer();
  // Lines queued behind the run while it could not be written go next.
  const bool queueWritten = heldCount_ > 0 || offline_ || offlineQueue_.empty() || FlushOffline();
  return pointerWritten && allWritten && queueWritten;
}

void TQuorin::SettleRun() {
  FlushRun();
  heldCount_ = 0;
}

int64_t TQuorin::CurrentIndex() const {
  if (heldCount_ == 0 || recordCount_ < 1) return currentIndex_;
  return (NextIndexOf(currentIndex_, recordCount_) + heldCount_ - 1) % recordCount_;
}

bool TQuorin::WritePointer() {
  // Only the low four bytes change; record numbers never need the high ones.
  const auto low = static_cast<uint32_t>(currentIndex_);
  const int64_t whole = currentIndex_;
  for (int attempt = 0; attempt < kPointerWriteTries; ++attempt) {
    if (pekHighBytesSet_) {
      if (!WriteBlockAt(fs_, pekHandle_, kPekSize, &whole, false, 0)) continue;
      pekHighBytesSet_ = false;
      return true;
    }
    if (WriteBlockAt(fs_, pekHandle_, kPekAppendSize, &low, false, 0)) return true;
  }
  return false;
}

void TQuorin::QueueOfflineLine(const std::string& text, uint8_t colorNo, TDateTime dateTime,
                               uint8_t bits) {
  offlineQueue_.push_back(TOfflineRec{dateTime, text, colorNo, bits});
}

void TQuorin::SetOffline(bool value) {
  FlushRun();
  if (offline_ && !value) {
    offline_ = false;
    FlushOffline();
  }
  offline_ = value;
}

bool TQuorin::FlushOffline() {
  // Records held in a run are older than every queued line.
  if (heldCount_ > 0) return false;
  std::size_t written = 0;
  while (written < offlineQueue_.size()) {
    const TOfflineRec& rec = offlineQueue_[written];
    // A record that reached the file is done even when its pointer write
    // failed: the next append's pointer covers it.
    bool recordWritten = false;
    if (!WriteLine(rec.Line, rec.ColorNo, rec.DateTime, rec.Bits, &recordWritten) &&
        !recordWritten) {
      ++offlineWriteFailures_;
      break;
    }
    ++written;
  }
  offlineQueue_.erase(offlineQueue_.begin(),
                      offlineQueue_.begin() + static_cast<std::ptrdiff_t>(written));
  return offlineQueue_.empty();
}

void TQuorin::RefreshRecordCount() {
  const int64_t dataSize = FileSizeOfHandle(fs_, datHandle_) - kDatTrailerSize;
  if (dataSize <= 0 || dataSize % recordSize_ != 0 || dataSize / recordSize_ > kMaxRecordCount)
    return;
  dataSize_ = dataSize;
  datFileSize_ = dataSize + kDatTrailerSize;
  recordCount_ = dataSize / recordSize_;
}

int64_t TQuorin::Follow(int64_t maxRecords) {
  FlushRun();
  if (readOnly_) AdoptGrownDatFile();
  const int64_t old = currentIndex_;
  if (!ReadWriteIndex()) return 0;
  // A pointer read after the file was replaced by a grown copy counts
  // records of the copy: they are read from there.
  if (readOnly_ && DatFileReplaced()) {
    const int64_t read = currentIndex_;
    currentIndex_ = old;
    if (AdoptGrownDatFile()) return Follow(maxRecords);
    currentIndex_ = read;
  }
  if (currentIndex_ >= recordCount_) RefreshRecordCount();
  // A pointer outside the ring, before or now, cannot be walked to: take the
  // new pointer as the starting point and report from the next call on.
  if (currentIndex_ >= recordCount_ || old >= recordCount_ || old == currentIndex_) return 0;
  // The records after the old pointer up to the new one: both lie in the
  // ring, so never a whole ring's worth.
  const int64_t fresh =
      currentIndex_ > old ? currentIndex_ - old : currentIndex_ - old + recordCount_;
  const int64_t passed = fresh - std::clamp<int64_t>(maxRecords, 0, fresh);
  int64_t first = NextIndexOf(old, recordCount_);
  if (passed > 0) {
    if (OnPassOver) OnPassOver(*this, first, passed);
    first = (first + passed) % recordCount_;
  }
  ReportRecords(first, fresh - passed);
  return fresh;
}

void TQuorin::FollowAfter(int64_t recNo) {
  // A writer's ring position is where it appends: never moved from outside.
  if (readOnly_ && recNo >= 0 && recNo < recordCount_) currentIndex_ = recNo;
}

void TQuorin::ReportRecords(int64_t first, int64_t count) {
  if (!OnTrueLine || recordSize_ < kMinRecordSize) return;
  const int64_t perBlock = std::max<int64_t>(1, kFollowBlockBytes / recordSize_);
  while (count > 0) {
    // One stretch: never past the ring's end.
    const int64_t n = std::min({count, perBlock, recordCount_ - first});
    const std::size_t bytes = static_cast<std::size_t>(n * recordSize_);
    if (followBuffer_.size() < bytes) followBuffer_.resize(bytes);
    if (ReadBlockAt(fs_, datHandle_, static_cast<int>(bytes), followBuffer_.data(), true,
                    RecordOffset(first, recordSize_))) {
      for (int64_t i = 0; i < n; ++i) {
        DecodeRecordInto(followBuffer_.data() + i * recordSize_, recordSize_, followRecord_);
        const DecodedRecord& r = followRecord_;
        OnTrueLine(*this, first + i, r.Text, r.DateTime, r.ColorNo, r.Bits);
      }
    } else {
      for (int64_t i = 0; i < n; ++i) ReadRecordAt(first + i);
    }
    count -= n;
    first = first + n >= recordCount_ ? 0 : first + n;
  }
}

void TQuorin::ReadRecordAt(int64_t n) {
  // No ring reaches past kMaxRecordCount; a number from a damaged pointer
  // file must not overflow the offset.
  if (!OnTrueLine || n < 0 || n >= kMaxRecordCount || recordSize_ < kMinRecordSize) return;
  FlushRun();
  recordBuffer_.resize(static_cast<std::size_t>(recordSize_));
  if (!ReadBlockAt(fs_, datHandle_, recordSize_, recordBuffer_.data(), true,
                   RecordOffset(n, recordSize_)))
    return;
  const DecodedRecord r = DecodeRecord(recordBuffer_.data(), recordSize_);
  OnTrueLine(*this, n, r.Text, r.DateTime, r.ColorNo, r.Bits);
}

void TQuorin::WaitForFill() {
  if (creator_) creator_->WaitFor();
}

void TQuorin::CloseFiles() {
  if (datHandle_ >= 0) fs_.Close(datHandle_);
  if (pekHandle_ >= 0) fs_.Close(pekHandle_);
  datHandle_ = -1;
  pekHandle_ = -1;
}

void TQuorin::Close() {
  SettleRun();
  CloseFiles();
  isOpen_ = false;
}

}  // namespace quorin
