#include "writer/ui/datform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/testsupport/faulty_filesystem.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "common/testsupport/window_check.h"
#include "platform/messagebox.h"
#include "store/quorin.h"
#include "writer/tests/ui/texts_fit.h"

namespace quorin {
namespace {

using quorin::testing::TempDir;

struct DatFormFixture : ::testing::Test {
  DatFormFixture() {
    quorin::testing::TestApp<QApplication>();
    store.Setup(1, dir.Path(), "", 0, 0);
    store.SetDefaults();
    store.UpdateRecordSize();
    store.CalcFileSize();
    TDatFormServices s;
    s.Store = [this] { return &store; };
    s.Messages = &messages;
    s.SaveConfig = [this] { savedNames.push_back(store.ChannelName()); };
    s.FreeSpace = [this](const std::string&, int64_t& bytes) {
      bytes = freeBytes;
      return true;
    };
    s.LogError = [this](const std::string& text) { logged.push_back(text); };
    form = std::make_unique<TDatForm>(std::move(s));
  }

  // Opens a store of 10 records of 20 characters whose newest line is record 6.
  void OpenSmallStore() {
    store.SetTextLength(20);
    store.SetRecordCount(10);
    store.UpdateRecordSize();
    store.CalcFileSize();
    std::string err;
    ASSERT_TRUE(store.Open(true, false, err)) << err;
    store.WaitForFill();
    for (int r = 0; r <= 6; ++r) store.AddLine("line " + std::to_string(r), 0, 100 + r, 0);
  }

  // Runs the dialog; `act` types into it once it shows, then OK is pressed.
  bool Run(bool createMode, const QString& count, int length = 0, const QString& name = {}) {
    QTimer::singleShot(0, form.get(), [&] {
      form->RecordCountEdit->setText(count);
      if (length) form->LineLengthEdit->setValue(length);
      if (!name.isEmpty()) form->ChannelNameEdit->setText(name);
      shownReq = form->ReqLabel->text();
      form->OKButton->click();
      if (form->isVisible()) form->reject();
    });
    return form->Execute(createMode);
  }

  // The texts of the store's records r.
  static std::vector<std::string> TextsAt(TQuorin& q, std::initializer_list<int64_t> records) {
    std::vector<std::string> seen;
    q.OnTrueLine = [&](TQuorin&, int64_t, const std::string& t, TDateTime, uint8_t, uint8_t) {
      seen.push_back(t);
    };
    for (int64_t r : records) q.ReadRecordAt(r);
    q.OnTrueLine = nullptr;
    return seen;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& m : messages.Messages) t.push_back(m.Text);
    return t;
  }

  TempDir dir;
  TQuorin store;
  TRecordingMessageBoxService messages;
  int64_t freeBytes = int64_t{1} << 40;
  std::vector<std::string> savedNames;
  std::vector<std::string> logged;
  QString shownReq;
  std::unique_ptr<TDatForm> form;
};

TEST_F(DatFormFixture, CreateModeSetsTheNewStoresSizesAfterTheConfirmation) {
  messages.Answers = {MsgYes};
  ASSERT_TRUE(Run(true, "5000", 40, "Alarms"));
  EXPECT_EQ(form->windowTitle(), "Quorin data file configuration");
  EXPECT_EQ(shownReq, "244.15 KB");
  ASSERT_EQ(messages.Messages.size(), 1u);
  EXPECT_EQ(messages.Messages[0].Caption, "Confirm selection");
  EXPECT_EQ(messages.Messages[0].Text, "Are you sure you want to create a data file called:\r\n" +
                                           store.DatFileName() +
                                           "\r\nwith a file size of 244.15 KB ?");
  EXPECT_EQ(store.RecordCount(), 5000);
  EXPECT_EQ(store.TextLength(), 40);
  EXPECT_EQ(store.RecordSize(), 50);
  EXPECT_EQ(store.DatFileSize(), 250008);
  EXPECT_EQ(store.ChannelName(), "Alarms");
}

TEST_F(DatFormFixture, BadSizesAreRefusedWithTheirTextsAndNothingIsTaken) {
  const struct {
    const char* count;
    std::string text;
  } cases[] = {
      {"abc", "Error converting 'abc' to Number of lines"},
      {"", "Error converting '' to Number of lines"},
      {"99999999999999999999", "Error converting '99999999999999999999' to Number of lines"},
      {"0", "DAT file must be bigger."},
      {"-5", "DAT file must be bigger."},
      {"2147483648", "A data file holds at most 2147483647 lines."},
  };
  for (const auto& c : cases) {
    messages.Messages.clear();
    EXPECT_FALSE(Run(true, c.count, 0, "Changed")) << c.count;
    EXPECT_EQ(Texts(), std::vector<std::string>{c.text}) << c.count;
    EXPECT_EQ(store.RecordCount(), kDefaultRecordCount);
    EXPECT_EQ(store.ChannelName(), "Quorin");
  }
}

// A channel name with a character that Windows-1252 lacks would be saved
// with "?" in its place: it is refused, and nothing of the OK is taken.
TEST_F(DatFormFixture, AChannelNameTheFileCannotHoldIsRefused) {
  const QString name = QString::fromUtf8("\u041a\u0430\u043d\u0430\u043b");  // Cyrillic
  const std::string refused =
      "The channel name holds characters that cannot be stored. Use letters, digits and the "
      "signs of Western European keyboards.";
  EXPECT_FALSE(Run(true, "5000", 40, name));
  EXPECT_EQ(Texts(), std::vector<std::string>{refused});
  EXPECT_EQ(store.ChannelName(), "Quorin");
  EXPECT_EQ(store.RecordCount(), kDefaultRecordCount);

  OpenSmallStore();
  messages.Messages.clear();
  Run(false, "15", 0, name);
  EXPECT_EQ(Texts(), std::vector<std::string>{refused});
  EXPECT_EQ(store.RecordCount(), 10);
  EXPECT_EQ(store.ChannelName(), "Quorin");
  EXPECT_TRUE(savedNames.empty());
}

TEST_F(DatFormFixture, FreeSpaceEqualToTheSizeIsNotEnough) {
  freeBytes = 1008;  // 100 lines of 0 + 10 bytes and the trailer
  EXPECT_FALSE(Run(true, "100", 1));
  EXPECT_TRUE(form->NotSpaceLabel->isVisibleTo(form.get()));
  EXPECT_EQ(Texts(), std::vector<std::string>{"There is not enough space to create DAT file!"});
}

TEST_F(DatFormFixture, ResizeGrowsTheOpenStoreAndTheNextLineFollowsTheNewest) {
  OpenSmallStore();
  EXPECT_FALSE(Run(false, "15", 0, "Renamed"));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Resizing was executed successfully"});
  EXPECT_EQ(store.RecordCount(), 15);
  EXPECT_EQ(store.DatFileSize(), 15 * 30 + 8);
  EXPECT_FALSE(store.Offline());
  EXPECT_EQ(savedNames, std::vector<std::string>{"Renamed"});
  ASSERT_TRUE(store.AddLine("after", 0, 200, 0));
  EXPECT_EQ(store.CurrentIndex(), 7);
  EXPECT_EQ(TextsAt(store, {6, 7, 8, 12, 14}),
            (std::vector<std::string>{"line 6", "after", "Erased line 8", "EMPTY LINE NO. 7",
                                      "EMPTY LINE NO. 9"}));
}

TEST_F(DatFormFixture, AFailedResizeKeepsTheStoreAndTheOldName) {
  OpenSmallStore();
  for (auto [count, length] : {std::pair{"9", 20}, {"15", 25}}) {
    messages.Messages.clear();
    Run(false, count, length, "Renamed");
    EXPECT_EQ(Texts(), std::vector<std::string>{
                           "Resizing could not be done.\r\nThis feature is not yet implemented"});
    EXPECT_EQ(store.RecordCount(), 10);
    EXPECT_EQ(store.ChannelName(), "Quorin");
  }
  EXPECT_TRUE(savedNames.empty());
  EXPECT_EQ(logged.size(), 2u);
  // The same sizes only rename, without a message.
  messages.Messages.clear();
  Run(false, "10", 20, "Renamed");
  EXPECT_TRUE(messages.Messages.empty());
  EXPECT_EQ(savedNames, std::vector<std::string>{"Renamed"});
}

// The box says why a resize failed, not only the error log: a full disk, a
// data file that something else took the place of.
TEST_F(DatFormFixture, AFailedResizeSaysWhyInItsBox) {
  OpenSmallStore();
  const struct {
    const char* name;
    std::function<void(testing::FaultyFileSystem&)> fault;
    std::string reason;
  } cases[] = {
      {"full disk",
       [](testing::FaultyFileSystem& fs) {
         fs.FailOn(testing::FaultyFileSystem::Op::Allocate, ".QUORIN.DAT.tmp", ENOSPC);
       },
       ": No space left on device"},
      {"a directory in the data file's place",
       [this](testing::FaultyFileSystem&) {
         ASSERT_EQ(::rename(dir.File("QUORIN.DAT").c_str(), dir.File("moved.dat").c_str()), 0);
         ASSERT_EQ(::mkdir(dir.File("QUORIN.DAT").c_str(), 0700), 0);
       },
       "Unable to open " + dir.File("QUORIN.DAT") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FaultyFileSystem fs;
    c.fault(fs);
    TDatFormServices s;
    s.Store = [this] { return &store; };
    s.Messages = &messages;
    s.Files = &fs;
    TDatForm grow(std::move(s));
    messages.Messages.clear();
    QTimer::singleShot(0, &grow, [&] {
      grow.RecordCountEdit->setText("15");
      grow.OKButton->click();
    });
    grow.Execute(false);
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].Kind, TMsgKind::Warning);
    const std::string& text = messages.Messages[0].Text;
    EXPECT_EQ(text.rfind("Resizing could not be done.\r\n", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(store.RecordCount(), 10);
  }
}

// A store grown while its creation fill still writes the records behind the
// first lines: the copy waits for the fill, so the grown ring holds no
// record the fill never reached and ends with the fill's trailer.
TEST_F(DatFormFixture, ResizeDuringTheCreationFillWaitsForIt) {
  constexpr int64_t kRecords = 100000;  // twelve chunks of the fill
  testing::FaultyFileSystem fs;
  fs.BeforeCall = [](testing::FaultyFileSystem::Op op, const std::string& path) {
    // The fill writes through the data file's hidden name; slowed, it still
    // runs when the resize starts.
    if (op == testing::FaultyFileSystem::Op::Pwrite &&
        path.find(".QUORIN.DAT.tmp") != std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  };
  TempDir own;
  TQuorin filling(SystemClock(), fs);
  filling.Setup(1, own.Path(), "", 0, 0);
  filling.SetDefaults();
  filling.SetTextLength(20);
  filling.SetRecordCount(kRecords);
  filling.UpdateRecordSize();
  filling.CalcFileSize();
  std::string err;
  ASSERT_TRUE(filling.Open(true, false, err)) << err;
  ASSERT_TRUE(filling.AddLine("first", 0, 100, 0));
  ASSERT_TRUE(filling.FillRunning());
  TDatFormServices s;
  s.Store = [&filling] { return &filling; };
  s.Messages = &messages;
  TDatForm grow(std::move(s));
  QTimer::singleShot(0, &grow, [&] {
    grow.RecordCountEdit->setText("150000");
    grow.OKButton->click();
  });
  grow.Execute(false);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Resizing was executed successfully"});
  filling.WaitForFill();
  const std::string data = testing::ReadFile(own.File("QUORIN.DAT"));
  ASSERT_EQ(data.size(), 150000u * 30 + 8);
  int64_t zero = 0;
  for (std::size_t r = 0; r < 150000; ++r)
    if (data.compare(r * 30, 30, std::string(30, '\0')) == 0) ++zero;
  EXPECT_EQ(zero, 0) << "records the fill never wrote";
  EXPECT_NE(data.substr(150000u * 30), std::string(8, '\0')) << "the fill's trailer";
}

// The writer ending during a resize (log-off, SIGTERM) first finishes it:
// the line that waited for the copy is stored before the store is closed,
// and the next start opens the grown store with that line the newest.
TEST_F(DatFormFixture, TheWriterEndingDuringAResizeStoresTheLinesThatWaited) {
  testing::FaultyFileSystem slow;
  slow.BeforeCall = [](testing::FaultyFileSystem::Op op, const std::string&) {
    if (op == testing::FaultyFileSystem::Op::Pwrite)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  OpenSmallStore();
  TDatFormServices s;
  s.Store = [this] { return &store; };
  s.Messages = &messages;
  s.Files = &slow;
  TDatForm grow(std::move(s));
  QTimer::singleShot(0, &grow, [&] {
    grow.RecordCountEdit->setText("15");
    // While the copy runs: a line arrives, then the writer ends.
    QTimer::singleShot(50, &grow, [&] {
      EXPECT_TRUE(store.AddLine("during", 0, 300, 0));
      grow.EndResizeNow();
      store.Close();
    });
    grow.OKButton->click();
  });
  grow.Execute(false);
  EXPECT_TRUE(messages.Messages.empty()) << "no box while the writer ends";
  // As the next start finds the store.
  TQuorin next;
  next.Setup(1, dir.Path(), "", 0, 0);
  std::string err;
  ASSERT_TRUE(next.Open(false, true, err)) << err;
  EXPECT_EQ(next.RecordCount(), 15);
  EXPECT_EQ(next.CurrentIndex(), 7);
  EXPECT_EQ(TextsAt(next, {7}), std::vector<std::string>{"during"});
}

TEST_F(DatFormFixture, AtItsDefaultSizeNoTextIsCutOff) {
  freeBytes = 10;  // the red warning shows too
  QTimer::singleShot(0, form.get(), [&] {
    EXPECT_TRUE(form->NotSpaceLabel->isVisible());
    quorin::testing::ExpectTextsFit(*form);
    form->reject();
  });
  EXPECT_FALSE(form->Execute(true));
}

// The error text in place of the required size shows whole, and the dialog
// opens again at the size it first had after a refusal or a resize, with
// no empty band.
TEST_F(DatFormFixture, ItsTextsShowWholeAndItsSizeStaysAfterARefusalOrAResize) {
  OpenSmallStore();
  QSize first;
  std::vector<std::string> problems;
  const auto look = [&](const QString& count) {
    QTimer::singleShot(0, form.get(), [&] {
      if (first.isEmpty()) first = form->size();
      EXPECT_EQ(form->size(), first);
      form->RecordCountEdit->setText(count);
      QCoreApplication::processEvents();
      for (const std::string& p : quorin::testing::WindowProblems(*form)) problems.push_back(p);
      EXPECT_EQ(form->size(), form->sizeHint()) << count.toStdString();
      form->reject();
    });
    form->Execute(false);
  };
  look("12");
  look("99999999999999999999");
  look("WWWWWWWWWWWWWWWWWWWWWWWWW");
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_FALSE(Run(false, "abc"));
  look("12");
  ASSERT_FALSE(Run(false, "15"));
  EXPECT_EQ(Texts().back(), "Resizing was executed successfully");
  look("16");
  EXPECT_EQ(problems, std::vector<std::string>{});
}

}  // namespace
}  // namespace quorin
