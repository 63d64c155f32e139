// The photo viewer "Quorin photo snapshot": the pictures of the channel's
// photo directory in time order, one at a time, found by a line's time.
// A picture that cannot be read is a message in the window.
//
// User-interface thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "common/datetime.h"
#include "reader/photos.h"

class QCheckBox;
class QLabel;
class QScrollArea;
class QScrollBar;

namespace quorin {

// What the photo viewer uses of the main window.
struct TPhotoServices {
  // The open channel's QUORIN.XML, whose General element names the folder.
  std::function<std::string()> XmlPath;
};

class TImgForm : public QWidget {
 public:
  explicit TImgForm(TPhotoServices services, QWidget* parent = nullptr);

  void SetDirectory(const std::string& dir) {
    images_.SetDirectory(dir);
    UpdateScrollRange();
  }
  // Shows the picture closest to the time; false when the folder has none.
  bool ShowClosest(TDateTime time);
  // A double click on a line: the folder listed again, the closest picture
  // shown; the window appears only when there is one.
  bool ShowForLine(TDateTime lineTime);
  // The menu: the folder read again from the settings and listed, the
  // window shown with the folder in its caption.
  void ShowFolder();
  void ScrollTo(int index);

  const TImgs& Images() const { return images_; }
  QString Label1Text() const;
  QString Label2Text() const;
  QString Label3Text() const;
  // The text shown where the picture goes (a message when it cannot be read).
  QString ImageText() const;
  bool HasPicture() const;
  QCheckBox& AutoSizeBox() { return *autoSize_; }

 private:
  void UpdateScrollRange();
  void ShowFolderInCaption(const std::string& dir);
  void LoadPicture(const std::string& path);
  void ApplyAutoSize();

  TPhotoServices services_;
  TImgs images_;
  QScrollBar* scrollBar_ = nullptr;
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  QLabel* label3_ = nullptr;
  QCheckBox* autoSize_ = nullptr;
  QScrollArea* area_ = nullptr;
  QLabel* image_ = nullptr;
};

}  // namespace quorin
