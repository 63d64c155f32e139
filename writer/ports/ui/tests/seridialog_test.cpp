#include "writer/ports/ui/seridialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>

#include "common/testsupport/qt_test_app.h"
#include "writer/ports/textfile/textfileport.h"

namespace quorin {
namespace {

TConfigList Padded(TConfigList lines) {
  while (lines.size() < kMinConfigLines) lines.emplace_back();
  return lines;
}

class SerIDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::TestApp<QApplication>(); }

  template <class W>
  W* Child(const char* name) {
    W* w = dialog.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  TConfigList Read() {
    TConfigList out;
    dialog.ReadConfig(out);
    return out;
  }
  QString CheckedRadio(const char* group) {
    for (QRadioButton* r : Child<QWidget>(group)->findChildren<QRadioButton*>())
      if (r->isChecked()) return r->text();
    return {};
  }

  TSerIDialogForm dialog;
};

// Every page gives back the list it was loaded with, also lists the page
// would never write itself: lower-case keywords and letters, letters and
// lines it has no control for, values outside its item lists, empty lines
// between hosts, lines beyond the fifteenth.
TEST_F(SerIDialog, EveryPageGivesBackWhatWasLoaded) {
  const std::vector<TConfigList> lists = {
      Padded({"SERIAL", "S1", "5", "T", "13,10", "3", "19200", "Even", "7", "2", "Enabled",
              "Disabled", "Handshake", "Enabled", "Toggle"}),
      Padded({"serial", "Serial", "60", "", "", "1", "9600", "N", "8", "1,5", "yes", "1", "Enable",
              "TRUE", "Enabled", "extra"}),
      Padded({"TCPCLIENT", "Client", "", "", "10,13", "5555", "127.0.0.1"}),
      Padded({"TCPSERVER", "Server", "007", "xT", "x", "10000", "0.0.0.0"}),
      Padded({"LPD", "Lpd", "", "", "13,10", "515", "printhost", "", "laser", "", "ink"}),
      Padded(
          {"TEXTFILE", "Replay", "", "", "13,10", "/tmp/*.txt", "100", "1000", "10000", "S", "0"}),
      Padded({"TEXTFILE", "Both", "", "", "13,10", "a.txt", "100", "1000", "10000", "LDx", "-5"}),
      Padded({"QUORIN", "Quorin", "", "", "13,10", "../other"}),
      Padded({"MAIL", "Email", "", "", "13,10", "pop.local", "u", "secret", "10", "", "sbl", "", "",
              "", ""}),
      Padded({"MAIL", "Email2", "", "", "13,10", "pop.local", "u", "p", "x", "995", "QY", "att",
              "body", "junk", "name.bin"}),
      Padded({"FTPCLIENT", "Ftp", "", "", "13,10", "ftp.local", "21", "u", "p", "r.txt", "", "60",
              "d"}),
      Padded({"FTPCLIENT", "Ftp2", "", "", "13,10", "ftp.local", "2121", "u", "p", "r.txt", "l.txt",
              "60"}),
      Padded({"PING", "Ping", "", "", "13,10", "5000", "1000", "60", "", "up %s", "down %s",
              "host1", "", "host2"}),
      Padded({"STATUS", "Status", "", "", "13,10", "60", "mD"}),
      Padded({"UDP", "UDP", "", "", "13,10", "127.0.0.1", "7000", "", "", "SDq"}),
      Padded({"NOSUCH", "Other", "", "", "", "x"}),
      {"SERIAL", "Short", "", "", ""},
  };
  for (const TConfigList& list : lists) {
    SCOPED_TRACE(list[0] + " " + list[1]);
    dialog.LoadConfig(list);
    EXPECT_EQ(Read(), list);
  }
}

// What the port does with the letters is what the page shows.
TEST_F(SerIDialog, OptionLettersShownAsThePortReadsThem) {
  dialog.LoadConfig(Padded({"TEXTFILE", "T", "", "", "", "*.*", "100", "1000", "10000", "S"}));
  EXPECT_EQ(CheckedRadio("TextFileOpModeGroup"), "Infinite loop");
  dialog.LoadConfig(Padded({"TEXTFILE", "T", "", "", "", "*.*", "100", "1000", "10000", "LD"}));
  EXPECT_EQ(CheckedRadio("TextFileOpModeGroup"), "Delete file(s) after reading");

  const struct {
    const char* letters;
    const char* naming;
    bool leave;
  } mail[] = {
      {"QY", "Append YYDDMM HHMMSS", false},  {"YR", "Append YYDDMM HHMMSS", false},
      {"R", "Prepend YYDDMM HHMMSS", false},  {"", "Append Sequence number", false},
      {"ro", "Overwrite if existing", false}, {"l", "Append Sequence number", true},
  };
  for (const auto& c : mail) {
    SCOPED_TRACE(c.letters);
    dialog.LoadConfig(Padded({"MAIL", "M", "", "", "", "s", "u", "p", "10", "110", c.letters}));
    EXPECT_EQ(CheckedRadio("MailFilenameOptions"), c.naming);
    EXPECT_EQ(Child<QCheckBox>("MailOptL")->isChecked(), c.leave);
  }
}

// A changed value is written as the page writes it; the values left alone
// keep their text, so the port behaves as before in everything else.
TEST_F(SerIDialog, ChangedValuesAreWrittenTheOthersKept) {
  const TConfigList loop =
      Padded({"TEXTFILE", "Replay", "", "", "", "/in/*.txt", "100", "1000", "10000", "S", "0"});
  dialog.LoadConfig(loop);
  Child<QLineEdit>("BlockSizeEdit")->setText("200");
  TConfigList out = Read();
  EXPECT_EQ(out[6], "200");
  EXPECT_EQ(out[9], "S");
  EXPECT_EQ(out[4], "");
  Child<QCheckBox>("TextFileCRLFBox")->setChecked(true);
  out = Read();
  EXPECT_EQ(out[9], "SLC");
  // The port built from it still loops over its files.
  TPortContext context;
  std::string error;
  auto port = TextFilePortType().Create(out, context, error);
  ASSERT_NE(port, nullptr) << error;
  EXPECT_FALSE(static_cast<TSerITextFile&>(*port).DeleteAfterRead);

  dialog.LoadConfig(Padded({"MAIL", "M", "", "", "", "s", "u", "p", "10", "110", "sbl"}));
  Child<QCheckBox>("MailOptF")->setChecked(true);
  EXPECT_EQ(Read()[10], "SFBLQ");

  // The common row: a time-out as a plain number, end-of-line codes as typed.
  dialog.LoadConfig(Padded({"TCPSERVER", "Server", "", "", "", "10000"}));
  const struct {
    const char* typed;
    const char* written;
  } timeouts[] = {{"abc", ""}, {"007", "7"}, {"", ""}};
  for (const auto& t : timeouts) {
    Child<QLineEdit>("RXTimeoutEdit")->setText(t.typed);
    Child<QLineEdit>("CREdit")->setText("10");
    Child<QLineEdit>("LFEdit")->setText("13");
    out = Read();
    EXPECT_EQ(out[2], t.written) << t.typed;
    EXPECT_EQ(out[4], "10,13");
  }
}

// A typed text with a character Windows-1252 lacks would reach the list as
// "?": the dialog names the field; texts of the code page pass.
TEST_F(SerIDialog, TextsTheListCannotHoldAreNamed) {
  const QString cyrillic = QString::fromUtf8("/home/\u0434\u0430\u043d\u043d\u044b\u0435/*.txt");
  const std::string tail =
      " holds characters that cannot be stored. Use letters, digits and the signs of Western "
      "European keyboards.";
  dialog.LoadConfig(Padded({"TEXTFILE", "T", "", "", "", "*.txt", "100", "1000", "10000", "S"}));
  EXPECT_EQ(dialog.UnstorableText(), "");
  Child<QLineEdit>("TextSearchSpecEdit")->setText(QString::fromUtf8("/d\u00e9p\u00f4t/*.txt"));
  EXPECT_EQ(dialog.UnstorableText(), "") << "Windows-1252 has these letters";
  Child<QLineEdit>("TextSearchSpecEdit")->setText(cyrillic);
  EXPECT_EQ(dialog.UnstorableText(), "The field \"File specification\"" + tail);
  Child<QLineEdit>("TextSearchSpecEdit")->setText("*.txt");
  Child<QLineEdit>("CREdit")->setText(QString::fromUtf8("\u0661\u0663"));  // Arabic digits
  EXPECT_EQ(dialog.UnstorableText(), "The field \"CR Char\"" + tail);

  dialog.LoadConfig(Padded({"PING", "P", "", "", "", "5000", "1000", "60", "", "up", "down"}));
  Child<QPlainTextEdit>("PingMemo")->setPlainText(QString::fromUtf8("host1\n\u4e3b\u673a"));
  EXPECT_EQ(dialog.UnstorableText(), "The field \"Hosts, one per line\"" + tail);
}

TEST_F(SerIDialog, DefaultsOfTheTextFilePage) {
  dialog.SelectInterface(4);
  EXPECT_EQ(Read(), Padded({"TEXTFILE", "Textfile", "", "", "13,10", "", "100", "1000", "10000",
                            "SLC", "0"}));
}

// Picking another type makes the port that type, named as that page's
// port last was; a list of no known type turns only when a type is picked.
TEST_F(SerIDialog, PickingATypeChangesThePage) {
  int raised = 0;
  dialog.OnInterfaceSelect = [&raised] { ++raised; };
  dialog.LoadConfig(Padded({"SERIAL", "Serial", "", "", "", "1", "9600"}));
  dialog.SelectInterface(1);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(dialog.PageControl->currentIndex(), 1);
  const TConfigList out = Read();
  EXPECT_EQ(out[0], "TCPCLIENT");
  EXPECT_EQ(out[1], "TCPClient");
  EXPECT_EQ(out[5], "5555");
  EXPECT_EQ(out[6], "127.0.0.1");
}

// The doubled ampersand of the common row's caption shows as one.
TEST_F(SerIDialog, TimeoutCaptionShowsOneAmpersand) {
  QLabel* shown = nullptr;
  for (QLabel* l : dialog.findChildren<QLabel*>())
    if (l->text() == "Receive timeout && reconnect:") shown = l;
  ASSERT_NE(shown, nullptr);
  // As wide as the text with one ampersand.
  QLabel plain("Receive timeout & reconnect:");
  plain.setFont(shown->font());
  EXPECT_EQ(shown->sizeHint().width(), plain.sizeHint().width());
}

TEST_F(SerIDialog, PasswordsAreTypedBehindStars) {
  for (const char* name : {"MailPasswordEdit", "FtpPasswordEdit"})
    EXPECT_EQ(Child<QLineEdit>(name)->echoMode(), QLineEdit::Password) << name;
}

TEST_F(SerIDialog, DroppedFilesTakeTheFirstOnly) {
  dialog.SelectInterface(4);
  dialog.DropPaths({"/tmp", "/etc"});
  EXPECT_EQ(Child<QLineEdit>("TextSearchSpecEdit")->text(), "/tmp");
  dialog.DropPaths({"/no/such/file"});
  EXPECT_EQ(Child<QLineEdit>("TextSearchSpecEdit")->text(), "");
  dialog.SelectInterface(5);
  dialog.DropPaths({"/etc/hostname-or-not"});
  EXPECT_EQ(Child<QLineEdit>("QuorinEdit")->text(), "/etc/");
}

}  // namespace
}  // namespace quorin
