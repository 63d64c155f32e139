/*
 * Keeps the list of picture files of one directory, ordered by modification time, and finds the
 * picture nearest a given time; ReadPhotoDirectory supplies that directory from a channel's XML
 * settings. SetDirectory rebuilds the list, and ListPictures can be called again to pick up new
 * files.
 */
#include "reader/photos.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <pugixml.hpp>

#include "common/text.h"
#include "common/xmldoc.h"

namespace quorin {

void TImgs::SetDirectory(const std::string& dir) {
  directory_ = dir;
  if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
  ListPictures();
}

void TImgs::ListPictures() {
  images_.clear();
  AddPictures(".BMP");
  AddPictures(".JPG");
  std::stable_sort(images_.begin(), images_.end(),
                   [](const TImg& a, const TImg& b) { return a.FileTime < b.FileTime; });
}

void TImgs::AddPictures(const char* extension) {
  if (directory_.empty()) return;
  DIR* dir = ::opendir(directory_.c_str());
  if (!dir) return;
  const std::string ext = extension;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Skips dot files and any name no longer than the extension; the tail is compared upper-cased,
    // so "a.jpg" and "A.JPG" both match.
    if (name.empty() || name[0] == '.' || name.size() <= ext.size() ||
        UpperAscii(name.substr(name.size() - ext.size())) != ext)
      continue;
    // Only regular files: a FIFO or device of that name is never opened.
    struct stat st {};
    const std::string path = directory_ + name;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The time keeps its nanoseconds, so pictures taken within one second still sort in order.
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    images_.push_back({path, DateTimeFromTimePoint(modified)});
  }
  ::closedir(dir);
}

int TImgs::FindClosest(TDateTime time) const {
  int best = -1;
  // In whole milliseconds, so a time exactly between two pictures is a tie
  // (which the earlier wins) whatever the rounding of the day fractions.
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  for (std::size_t i = 0; i < images_.size(); ++i) {
    // TDateTime counts days, so the difference times 86400000 is in milliseconds. Example:
    // pictures at 10:00:00 and 10:00:02 and a time of 10:00:01 both give 1000, and the strict <
    // keeps the earlier picture.
    const int64_t d = std::llround(std::fabs(images_[i].FileTime - time) * 86400000.0);
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

std::string ReadPhotoDirectory(const std::string& xmlPath) {
  pugi::xml_document doc;
  std::string errorText;
  if (!xml::LoadFromFile(doc, xmlPath, errorText)) return {};
  const pugi::xml_node general = xml::Child(doc.document_element(), "General");
  std::string dir = general ? xml::ReadText(general, "PhotoDirectory", "") : std::string();
  // A relative directory is joined to the XML file's directory; when xmlPath has no "/", it stays
  // as given.
  if (!dir.empty() && dir[0] != '/') {
    const std::size_t slash = xmlPath.rfind('/');
    if (slash != std::string::npos) dir = xmlPath.substr(0, slash + 1) + dir;
  }
  return dir;
}

}  // namespace quorin
