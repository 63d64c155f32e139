// "Quorin data file configuration": the size of the channel's ring data file
// (lines and characters per line) and the channel name. In create mode, at
// a first start, it sets the new store's sizes; in resize mode, from the
// menu, it grows the open store's ring (TDatResizer) on a worker thread
// with a progress bar while the store is offline, so lines arriving
// meanwhile are stored after it; a new store's creation fill ends first. A changed channel name is
// saved only when the whole OK succeeded. User-interface thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "common/filesystem.h"
#include "platform/messagebox.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace quorin {

class TQuorin;

struct TDatFormServices {
  // The channel's store; null while there is none.
  std::function<TQuorin*()> Store;
  TMessageBoxService* Messages = nullptr;
  // Writes QUORIN.XML after a changed channel name.
  std::function<void()> SaveConfig;
  // Free bytes for the data file's directory; false when unknown.
  std::function<bool(const std::string& dir, int64_t& freeBytes)> FreeSpace;
  // A failed resize's reason, for the error log.
  std::function<void(const std::string& text)> LogError;
  // The file layer the resize works through.
  FileSystem* Files = nullptr;
};

class TDatForm : public QDialog {
  Q_OBJECT
 public:
  explicit TDatForm(TDatFormServices services, QWidget* parent = nullptr);

  // Shows the dialog modally with the store's values; true when create mode
  // ended with OK (the store then holds the new sizes and name).
  bool Execute(bool createMode);
  // The writer is ending: a resize that runs ends now, its copy finished
  // and the lines that waited stored, before the store is saved and closed;
  // one still waiting for a creation fill is given up.
  void EndResizeNow();

  QLineEdit* RecordCountEdit;
  QSpinBox* LineLengthEdit;  // with its up-down, 1..255
  QLineEdit* ChannelNameEdit;
  QLabel* ReqLabel;
  QLabel* AvailLabel;
  QLabel* NotSpaceLabel;
  QProgressBar* ProgressBar;
  QPushButton* OKButton;
  QPushButton* CancelButton;

  bool CreateMode = false;
  int64_t NewCount = 0;
  int NewTextLength = 0;
  std::string NewChannelName;
  int NewRecordSize = 0;
  int64_t NewFileSize = 0;
  bool Updating = false;

 private:
  // The fields from the controls and the size labels; false with errorText.
  bool Recompute(std::string& errorText);
  void FileSizeChange();
  void OKButtonClick();
  // Checks shared by both modes; false after their message.
  bool CheckSizes(const std::string& errorText);
  void Resize(TQuorin& store);
  void Message(TMsgKind kind, const std::string& text);

  TDatFormServices services_;
  std::function<void()> endResize_;  // while a resize runs
  int64_t freeBytes_ = 0;
  bool freeKnown_ = false;
};

}  // namespace quorin
