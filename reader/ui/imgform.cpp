/*
 * Shows one picture at a time from the photo list held in images_, in a top-level window that
 * stays on top, with a horizontal scroll bar whose position is the picture's index in that list.
 * ShowForLine and ShowFolder both read the photo directory again from the channel's settings file
 * through services_.XmlPath and reload the list with SetDirectory, which also resets the bar's
 * range. ShowForLine then picks the picture closest to a time, while ShowFolder shows the one at
 * the bar's current position. ScrollTo fills the labels and hands the file to LoadPicture, which
 * puts a text message in place of the picture whenever the file cannot be opened or decoded. The
 * Autosize box switches between stretching the picture over the scroll area and showing it at its
 * own size.
 */
#include "reader/ui/imgform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common/filesystem.h"

namespace quorin {

namespace {

// The bare caption; ShowForLine compares the window title with it to tell whether a folder name
// has been appended by ShowFolderInCaption.
constexpr const char* kCaption = "Quorin photo snapshot";

// Chooses the text for an empty picture list, in this order: no directory configured, a path that
// stat cannot reach or that is not a directory, or a directory without readable pictures.
std::string NoPicturesText(const std::string& dir) {
  if (dir.empty()) return "No photo directory is set (PhotoDirectory in QUORIN.XML).";
  // Zero-initialised, so the mode test never reads garbage when stat fails.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "The photo directory " + dir + " does not exist.";
  return "No BMP or JPEG pictures in " + dir + ".";
}

}  // namespace

// Qt::Window makes the form a top-level window even when it has a parent.
TImgForm::TImgForm(TPhotoServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(std::move(services)) {
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QVBoxLayout;
  scrollBar_ = new QScrollBar(Qt::Horizontal, this);
  // An empty range until a directory is loaded, so the bar cannot point at a picture that does not
  // exist.
  scrollBar_->setRange(0, 0);
  // Only user moves arrive here; code that sets the value itself blocks the bar's signals and
  // calls ScrollTo directly, so a picture is never loaded twice.
  connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int v) { ScrollTo(v); });
  top->addWidget(scrollBar_);
  auto* row = new QHBoxLayout;
  label1_ = new QLabel(this);
  label2_ = new QLabel(this);
  row->addWidget(label1_);
  row->addWidget(label2_);
  row->addStretch(1);
  autoSize_ = new QCheckBox(QStringLiteral("Autosize"), this);
  connect(autoSize_, &QCheckBox::toggled, this, [this] { ApplyAutoSize(); });
  row->addWidget(autoSize_);
  row->addWidget(new QPushButton(QStringLiteral("Refresh"), this));
  top->addLayout(row);
  label3_ = new QLabel(this);
  top->addWidget(label3_);
  layout->addLayout(top);
  area_ = new QScrollArea(this);
  // The label is the scroll area's widget, so ApplyAutoSize can either let the area resize it or
  // let it keep the pixmap's size and scroll.
  image_ = new QLabel(area_);
  image_->setAlignment(Qt::AlignCenter);
  area_->setWidget(image_);
  area_->setAlignment(Qt::AlignCenter);
  layout->addWidget(area_, 1);
  resize(640, 520);
}

QString TImgForm::Label1Text() const {
  return label1_->text();
}
QString TImgForm::Label2Text() const {
  return label2_->text();
}
QString TImgForm::Label3Text() const {
  return label3_->text();
}
QString TImgForm::ImageText() const {
  return image_->text();
}
bool TImgForm::HasPicture() const {
  return !image_->pixmap().isNull();
}

void TImgForm::UpdateScrollRange() {
  scrollBar_->blockSignals(true);
  // The range is the list size minus one, floored at 0: five pictures give 0..4, and an empty list
  // gives 0..0. Signals are blocked so that clamping the current value does not load a picture.
  scrollBar_->setRange(0, std::max(static_cast<int>(images_.Images().size()) - 1, 0));
  scrollBar_->blockSignals(false);
}

bool TImgForm::ShowClosest(TDateTime time) {
  // A negative index means the list has no picture to offer.
  const int index = images_.FindClosest(time);
  if (index < 0) return false;
  // The value is set silently and ScrollTo is called explicitly, so the picture is loaded even
  // when the index equals the bar's current value and valueChanged would not fire.
  scrollBar_->blockSignals(true);
  scrollBar_->setValue(index);
  scrollBar_->blockSignals(false);
  ScrollTo(index);
  label1_->setText(QStringLiteral("Finding closest to ") +
                   QString::fromStdString(DateTimeText(time)));
  return true;
}

bool TImgForm::ShowForLine(TDateTime lineTime) {
  // The folder is looked up again on every double click, so a changed PhotoDirectory takes effect
  // without reopening the window.
  const std::string dir = ReadPhotoDirectory(services_.XmlPath());
  SetDirectory(dir);
  if (!ShowClosest(lineTime)) return false;
  // A caption that names a folder names the one whose picture is shown,
  // also after a switch to another channel with a folder of its own.
  if (windowTitle() != QString::fromLatin1(kCaption)) ShowFolderInCaption(dir);
  // Reached only when a picture was found; otherwise the window keeps its state and stays hidden
  // if it was hidden.
  show();
  raise();
  return true;
}

void TImgForm::ShowFolder() {
  const std::string dir = ReadPhotoDirectory(services_.XmlPath());
  SetDirectory(dir);
  ShowFolderInCaption(dir);
  if (!images_.Images().empty()) {
    // The bar's value may have been clamped by the new range; the picture at that value is shown
    // again from the freshly listed folder.
    ScrollTo(scrollBar_->value());
  } else {
    // Say why the window is empty rather than leave an old picture.
    for (QLabel* l : {label1_, label2_, label3_}) l->clear();
    image_->setPixmap(QPixmap());
    image_->setText(QString::fromStdString(NoPicturesText(dir)));
    image_->adjustSize();
  }
  show();
  raise();
}

void TImgForm::ShowFolderInCaption(const std::string& dir) {
  setWindowTitle(QString::fromLatin1(kCaption) + " - " + QString::fromStdString(dir));
}

void TImgForm::ScrollTo(int index) {
  const auto& images = images_.Images();
  // An index outside the list does nothing, so a stale bar value after an empty listing leaves the
  // window as it is.
  if (index < 0 || index >= static_cast<int>(images.size())) return;
  const TImg& img = images[static_cast<std::size_t>(index)];
  label3_->setText(QString::number(index) + " " + QString::fromStdString(img.FilePath));
  LoadPicture(img.FilePath);
  label2_->setText(QString::fromStdString(DateTimeText(img.FileTime)));
}

void TImgForm::LoadPicture(const std::string& path) {
  // Qt's readers refuse pictures past their allocation limit and report
  // truncated or foreign files; each is a message here. The file is opened
  // by its bytes: a folder whose name is no UTF-8 has no Qt file name.
  const auto cannotShow = [this, &path](const QString& why) {
    image_->setPixmap(QPixmap());
    image_->setText(QStringLiteral("Cannot show ") + QString::fromStdString(path) + ": " + why);
    image_->adjustSize();
  };
  std::string whyNot;
  // whyNot receives the reason text when the path is not a regular file or cannot be opened; a
  // negative descriptor signals failure.
  const int fd = OpenRegularFile(DefaultFileSystem(), path, O_RDONLY, whyNot);
  if (fd < 0) {
    cannotShow(QString::fromStdString(whyNot));
    return;
  }
  QFile file;
  // With AutoCloseHandle the QFile owns the descriptor once opened; when the open fails it is
  // still ours and is closed here.
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    cannotShow(file.errorString());
    return;
  }
  QImageReader reader(&file);
  // The decoder is chosen from the file's bytes, not its extension, so a JPEG named .BMP still
  // decodes.
  reader.setDecideFormatFromContent(true);
  const QImage picture = reader.read();
  if (picture.isNull()) {
    cannotShow(reader.errorString());
    return;
  }
  // The message text is cleared first, because a QLabel shows either text or pixmap and a leftover
  // message would otherwise remain.
  image_->setText(QString());
  image_->setPixmap(QPixmap::fromImage(picture));
  // Reapplied for every picture so that, without stretching, the label takes the new pixmap's
  // size.
  ApplyAutoSize();
}

void TImgForm::ApplyAutoSize() {
  // Checked: the area sizes the label to its viewport and the label scales the picture to fit;
  // unchecked: the label shrinks to the pixmap and the area scrolls.
  const bool stretch = autoSize_->isChecked();
  area_->setWidgetResizable(stretch);
  image_->setScaledContents(stretch);
  if (!stretch) image_->adjustSize();
}

}  // namespace quorin
