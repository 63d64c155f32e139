// The channel's photo snapshots: the BMP and JPEG files of its photo
// directory in file-time order, and the one taken closest to a line's time.
//
// Threads: the user-interface thread.
#pragma once

#include <string>
#include <vector>

#include "common/datetime.h"

namespace quorin {

struct TImg {
  std::string FilePath;
  TDateTime FileTime = 0;  // last modification, local time
};

class TImgs {
 public:
  // Dir with a trailing "/" added; lists the pictures.
  void SetDirectory(const std::string& dir);
  const std::string& Directory() const { return directory_; }
  // The regular, not hidden files of the directory whose names end in
  // ".bmp", then those ending in ".jpg" (any letter case), sorted by time
  // (equal times keep that order). A missing directory lists nothing.
  void ListPictures();
  // The picture closest in time; the first of equal distances; -1 when none.
  int FindClosest(TDateTime time) const;
  const std::vector<TImg>& Images() const { return images_; }

 private:
  void AddPictures(const char* extension);

  std::string directory_;
  std::vector<TImg> images_;
};

// The PhotoDirectory text of the General element of a channel's QUORIN.XML,
// a relative one taken from the channel's directory; "" when none.
std::string ReadPhotoDirectory(const std::string& xmlPath);

}  // namespace quorin
