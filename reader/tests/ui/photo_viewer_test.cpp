/*
 * Tests the reader's photo viewer against a folder of pictures whose file times are set by touch.
 * The folder is found through the PhotoDirectory entry of a QUORIN.XML. TImgs lists the folder's
 * pictures in time order and finds the one closest to a given time. TImgForm uses that list to
 * show a picture for a line's time, or a text saying why it cannot. The tests also cover following
 * a channel switch through the XML path callback, a Latin-1 folder name, and folders that are
 * unset, missing or hold no pictures.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <cstring>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "common/testsupport/ui_text_check.h"
#include "platform/messagebox.h"
#include "reader/photos.h"
#include "reader/tests/reader_fixture.h"
#include "reader/ui/imgform.h"
#include "reader/ui/mainform.h"

namespace quorin {
namespace {

using testing::RunTool;
using testing::TempDir;

// A folder of pictures made by Qt's image writers (the format by the name's
// extension), their times set by touch.
class PhotoViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApp<QApplication>();
    // The folder must exist before Picture saves into it, since QImage::save creates no
    // directories.
    ASSERT_EQ(::mkdir(dir_.File("photos").c_str(), 0755), 0);
    // Five files are made but only three are listed: the dot file and the PNG are left out.
    Picture("a.bmp", "2013-03-10 10:00:00");
    Picture("b.jpg", "2013-03-10 10:05:00");
    Picture("PHOTO.JPG", "2013-03-10 11:00:00");
    Picture(".hidden.jpg", "2013-03-10 10:01:00");
    Picture("c.png", "2013-03-10 10:01:00");
    // The relative "photos" is resolved against the XML's own folder, which gives dir_/photos/ as
    // checked below.
    testing::WriteFile(dir_.File("QUORIN.XML"),
                       "<?xml version=\"1.0\"?>\r\n<QuorinRoot><General><PhotoDirectory>photos"
                       "</PhotoDirectory></General></QuorinRoot>\r\n");
  }
  // Writes a 32 x 24 red picture in the format its extension names, then sets its modification
  // time, which is the time the viewer sorts and matches by.
  void Picture(const std::string& name, const std::string& time) {
    const std::string path = dir_.File("photos/" + name);
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(path))) << path;
    ASSERT_EQ(RunTool(dir_, "touch", {"-d", time, path}).Code, 0);
  }
  // Every picture time above is on this day, so the hour, minute and second alone pick the match.
  TDateTime At(int hour, int minute, int second = 0) {
    return EncodeDateTime({2013, 3, 10, hour, minute, second, 0});
  }

  TempDir dir_;
};

TEST_F(PhotoViewerTest, ListsThePicturesInTimeOrderAndFindsTheClosest) {
  // A FIFO under a picture's name is never opened, so it never blocks.
  ASSERT_EQ(::mkfifo(dir_.File("photos/fifo.jpg").c_str(), 0644), 0);
  TImgs imgs;
  // The uppercase PHOTO.JPG is still listed, so extensions match in any case.
  imgs.SetDirectory(ReadPhotoDirectory(dir_.File("QUORIN.XML")));
  EXPECT_EQ(imgs.Directory(), dir_.File("photos/"));
  ASSERT_EQ(imgs.Images().size(), 3u);
  EXPECT_EQ(imgs.Images()[0].FilePath, dir_.File("photos/a.bmp"));
  EXPECT_EQ(imgs.Images()[1].FilePath, dir_.File("photos/b.jpg"));
  EXPECT_EQ(imgs.Images()[2].FilePath, dir_.File("photos/PHOTO.JPG"));
  // 10:01 is 60 s after a.bmp and 240 s before b.jpg, so index 0.
  EXPECT_EQ(imgs.FindClosest(At(10, 1)), 0);
  EXPECT_EQ(imgs.FindClosest(At(10, 2, 30)), 0);  // exactly between: the earlier
  // 10:03 is 180 s after a.bmp but 120 s before b.jpg, so index 1.
  EXPECT_EQ(imgs.FindClosest(At(10, 3)), 1);
  // A time after the newest picture gives the last index.
  EXPECT_EQ(imgs.FindClosest(At(23, 0)), 2);

  TImgs none;
  none.SetDirectory(dir_.File("missing"));
  // A folder that does not exist gives an empty list, and FindClosest answers -1.
  EXPECT_EQ(none.FindClosest(At(10, 0)), -1);
}

TEST_F(PhotoViewerTest, ShowsTheClosestPictureAndSaysWhatCannotBeRead) {
  // The callback is asked for the XML path, so the form reads the folder from it.
  TImgForm form(TPhotoServices{[this] { return dir_.File("QUORIN.XML"); }});
  ASSERT_TRUE(form.ShowForLine(At(10, 4)));
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.HasPicture());
  // Label3 shows the list index and then the path; 10:04 is closest to b.jpg at index 1.
  EXPECT_EQ(form.Label3Text(), QString::fromStdString("1 " + dir_.File("photos/b.jpg")));
  EXPECT_EQ(form.Label1Text(), "Finding closest to 2013-03-10 10:04:00");
  form.AutoSizeBox().setChecked(true);

  // A truncated JPEG and a BMP whose header claims 100,000 x 100,000 pixels.
  const std::string good = testing::ReadFile(dir_.File("photos/b.jpg"));
  testing::WriteFile(dir_.File("photos/cut.jpg"), good.substr(0, good.size() / 3));
  // Each broken file gets its own hour, so ShowForLine picks it exactly.
  ASSERT_EQ(RunTool(dir_, "touch", {"-d", "2013-03-10 12:00:00", dir_.File("photos/cut.jpg")}).Code,
            0);
  std::string bmp(54, '\0');
  const auto put32 = [&bmp](int at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, 54 + 16);
  put32(10, 54);
  put32(14, 40);
  put32(18, 100000);
  put32(22, 100000);
  bmp[26] = 1;
  bmp[28] = 24;
  // Only 16 bytes of pixel data follow the 54-byte header, which matches the size written at
  // offset 2.
  testing::WriteFile(dir_.File("photos/huge.bmp"), bmp + std::string(16, '\x7f'));
  ASSERT_EQ(
      RunTool(dir_, "touch", {"-d", "2013-03-10 13:00:00", dir_.File("photos/huge.bmp")}).Code, 0);
  testing::WriteFile(dir_.File("photos/junk.jpg"), "not a picture at all");
  ASSERT_EQ(
      RunTool(dir_, "touch", {"-d", "2013-03-10 14:00:00", dir_.File("photos/junk.jpg")}).Code, 0);

  ASSERT_TRUE(form.ShowForLine(At(13, 0)));
  EXPECT_FALSE(form.HasPicture());
  // A header that claims a huge size is reported as unreadable, not shown.
  EXPECT_TRUE(form.ImageText().startsWith("Cannot show")) << form.ImageText().toStdString();
  ASSERT_TRUE(form.ShowForLine(At(14, 0)));
  EXPECT_FALSE(form.HasPicture());
  EXPECT_TRUE(form.ImageText().startsWith("Cannot show")) << form.ImageText().toStdString();
  // The truncated one shows what could be read, or says it cannot.
  ASSERT_TRUE(form.ShowForLine(At(12, 0)));
  // Either outcome passes, because a partial JPEG may decode or fail.
  EXPECT_TRUE(form.HasPicture() || form.ImageText().startsWith("Cannot show"));

  // The menu lists the folder its caption names.
  form.ShowFolder();
  EXPECT_EQ(form.windowTitle().toStdString(), "Quorin photo snapshot - " + dir_.File("photos"));
  // The three broken files are still listed next to the first three, which gives 6.
  EXPECT_EQ(form.Images().Images().size(), 6u);
}

// Two channels with a photo folder each: after a switch a double click
// shows the new channel's picture, and a caption that named the old
// channel's folder names the new one.
TEST_F(PhotoViewerTest, AfterAChannelSwitchTheCaptionNamesTheNewFolder) {
  const std::string a = dir_.File("a/"), b = dir_.File("b/");
  for (const std::string& d : {a, b}) {
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    ASSERT_TRUE(testing::MakeChannel(d, 20, 10, 3));
    std::string xml = testing::ReadFile(d + "QUORIN.XML");
    const std::size_t end = xml.rfind("</QuorinRoot>");
    ASSERT_NE(end, std::string::npos);
    // The folder is given as an absolute path so that each channel names its own.
    xml.insert(end, "<General><PhotoDirectory>" + d + "photos</PhotoDirectory></General>");
    testing::WriteFile(d + "QUORIN.XML", xml);
    ASSERT_EQ(::mkdir((d + "photos").c_str(), 0755), 0);
  }
  // The name is relative to dir_/photos, so "../a" reaches the channel folder a.
  Picture("../a/photos/old.bmp", "2013-03-10 10:00:00");
  Picture("../b/photos/new.jpg", "2013-03-10 10:00:00");
  TRecordingMessageBoxService messages;
  const auto titles = MakeTitleRegistry(dir_.File("run/"));
  TReaderSettingsStore settings(dir_.File("cfg/quorread.json"));
  TMainForm main(TReaderServices{messages, *titles, settings, SystemClock()},
                 TReaderStartup{{a + "QUORIN.XML"}, dir_.Path()});
  ASSERT_EQ(main.Start(), -1);
  // The callback asks main for its current XML path on each call, so after the switch the form
  // reads b's settings.
  TImgForm photos(TPhotoServices{[&main] { return main.XmlPath(); }});
  photos.ShowFolder();
  EXPECT_EQ(photos.windowTitle().toStdString(), "Quorin photo snapshot - " + a + "photos");

  ASSERT_TRUE(main.SwitchChannel(b + "QUORIN.XML"));
  ASSERT_TRUE(photos.ShowForLine(At(10, 1)));
  // Index 0, because b's folder holds only new.jpg.
  EXPECT_EQ(photos.Label3Text(), QString::fromStdString("0 " + b + "photos/new.jpg"));
  EXPECT_EQ(photos.windowTitle().toStdString(), "Quorin photo snapshot - " + b + "photos");
  // The switch and the re-read show no message box.
  EXPECT_TRUE(messages.Messages.empty());
}

// A channel directory whose name is no UTF-8 (Latin-1 "caf\xE9"): its
// pictures are listed and shown from the path's bytes.
TEST_F(PhotoViewerTest, AFolderNamedInLatin1ShowsItsPictures) {
  const std::string latin1 = dir_.File("caf\xE9/");
  ASSERT_EQ(::mkdir(latin1.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((latin1 + "photos").c_str(), 0755), 0);
  // The copy is a known-good JPEG, so any failure comes from the path and not the picture.
  testing::WriteFile(latin1 + "photos/pic.jpg", testing::ReadFile(dir_.File("photos/b.jpg")));
  testing::WriteFile(latin1 + "QUORIN.XML",
                     "<QuorinRoot><General><PhotoDirectory>photos</PhotoDirectory></General>"
                     "</QuorinRoot>");
  // The path is passed as raw bytes, with no conversion to UTF-8.
  TImgForm form(TPhotoServices{[&latin1] { return latin1 + "QUORIN.XML"; }});
  form.ShowFolder();
  ASSERT_EQ(form.Images().Images().size(), 1u);
  EXPECT_EQ(form.Images().Images()[0].FilePath, latin1 + "photos/pic.jpg");
  EXPECT_TRUE(form.HasPicture()) << form.ImageText().toStdString();
  // No text is shown beside a picture that loads.
  EXPECT_TRUE(form.ImageText().isEmpty());
}

TEST_F(PhotoViewerTest, ShowsEveryTextWholeAtItsDefaultSize) {
  TImgForm form(TPhotoServices{[this] { return dir_.File("QUORIN.XML"); }});
  form.ShowFolder();
  // Scrolling to index 2 fills the labels with the longest path before the text-fit check.
  form.ScrollTo(2);
  testing::ExpectNoTextCutOff(form);
}

TEST_F(PhotoViewerTest, NoFolderShowsNothing) {
  // The XML is rewritten with no PhotoDirectory at all.
  testing::WriteFile(dir_.File("QUORIN.XML"), "<QuorinRoot><General/></QuorinRoot>");
  TImgForm form(TPhotoServices{[this] { return dir_.File("QUORIN.XML"); }});
  // Opening from a line with no folder fails and leaves the window hidden.
  EXPECT_FALSE(form.ShowForLine(At(10, 0)));
  EXPECT_FALSE(form.isVisible());
  // The menu shows the window and says why it is empty.
  form.ShowFolder();
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.ImageText(), "No photo directory is set (PhotoDirectory in QUORIN.XML).");
}

TEST_F(PhotoViewerTest, AFolderMissingOrWithoutPicturesIsSaid) {
  TImgForm form(TPhotoServices{[this] { return dir_.File("QUORIN.XML"); }});
  form.ShowFolder();
  // A picture is shown first, so the next step can check that it is cleared.
  ASSERT_TRUE(form.HasPicture());
  // The folder goes: the old picture goes with it, and the window says why.
  ASSERT_EQ(RunTool(dir_, "rm", {"-r", dir_.File("photos")}).Code, 0);
  form.ShowFolder();
  EXPECT_FALSE(form.HasPicture());
  EXPECT_EQ(form.ImageText().toStdString(),
            "The photo directory " + dir_.File("photos") + " does not exist.");
  // The index-and-path label is cleared along with the picture.
  EXPECT_TRUE(form.Label3Text().isEmpty());
  // A folder of junk only: no picture of the listed kinds.
  ASSERT_EQ(::mkdir(dir_.File("photos").c_str(), 0755), 0);
  // A folder that exists but holds only a non-picture file gets its own message, naming the
  // accepted kinds.
  testing::WriteFile(dir_.File("photos/notes.txt"), "junk");
  form.ShowFolder();
  EXPECT_EQ(form.ImageText().toStdString(),
            "No BMP or JPEG pictures in " + dir_.File("photos") + ".");
}

}  // namespace
}  // namespace quorin
