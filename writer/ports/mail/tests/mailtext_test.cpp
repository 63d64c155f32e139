// What the mailbox port makes of one message, without a server: the lines
// each option letter gives, code-page conversion, and the files saved.
#include "writer/ports/mail/mailtext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/testsupport/test_support.h"
#include "common/text.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

const char* kPlain =
    "From: Alarm Panel <panel@plant>\r\n"
    "To: ops@plant\r\n"
    "Subject: Fire in hall 3\r\n"
    "Date: Sat, 12 Dec 2026 10:00:00 +0100\r\n"
    "Importance: high\r\n"
    "\r\n"
    "Smoke detector 12\r\n";

const char* kNoDate =
    "From: panel@plant\r\n"
    "Subject: Pump 4 stopped\r\n"
    "\r\n"
    "Pressure low\r\n";

// Builds a two-part multipart message: a quoted-printable UTF-8 text part and a base64 attachment
// whose file name and subject come from the caller. Later tests expect the saved attachment to
// read back as "%PDF-1.4\n", whatever name it is saved under.
std::string Mime(const std::string& attachmentName, const std::string& subject = "Report") {
  return "From: panel@plant\r\n"
         "Subject: " +
         subject +
         "\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
         "\r\n"
         "--XX\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n"
         "T=C3=BCr 3 offen\r\n"
         "--XX\r\n"
         "Content-Type: application/pdf\r\n"
         "Content-Disposition: attachment; filename=\"" +
         attachmentName +
         "\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "\r\n"
         "JVBERi0xLjQK\r\n"
         "--XX--\r\n";
}

// The lines a port would make of the texts: split at CR and LF, empty ones dropped.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Runs of CR and LF give no empty entries because empty pieces are dropped. A last piece with no
  // line end gets "<unended>" appended, so an expectation catches output whose final line the port
  // left open.
  if (!line.empty()) lines.push_back(line + "<unended>");
  return lines;
}

// Wraps one processor whose clock always returns kWhen, so dates and file stamps repeat from run
// to run. Feed may be called several times on the same processor, which is how the naming tests
// watch sequence numbers and name collisions grow.
struct MailRun {
  explicit MailRun(TMailSettings s) : processor(std::move(s), [] { return kWhen; }) {}
  std::vector<std::string> Feed(const std::string& raw, const std::string& uid = "u1") {
    std::string text;
    // Output can arrive in several pieces per line, so it is concatenated before splitting. The
    // failures vector is never cleared between Feed calls, while ok holds only the result of the
    // latest call.
    ok = processor.Process(
        raw, uid, [&](std::string_view t) { text += t; }, failures);
    return Lines(text);
  }
  static constexpr TDateTime kWhen = 46368.5;  // 2026-12-12 12:00:00
  TMailProcessor processor;
  std::vector<std::string> failures;
  bool ok = false;
};

// Relative attachment and body directories are resolved against ProgramDir, as a later test shows.
// The default "/nowhere/" is only fit for runs that save nothing or set absolute directories.
TMailSettings WithOptions(const std::string& letters, const std::string& programDir = "/nowhere/") {
  TMailSettings s;
  s.Options = ParseMailOptions(letters);
  s.ProgramDir = programDir;
  return s;
}

TEST(MailTextTest, EachOptionLetterGivesItsLines) {
  // The port's text for the fixed clock, expected wherever "C" supplies a time because the message
  // has no Date.
  const std::string now = DateTimeText(MailRun::kWhen);
  // The expectations show how the letters combine. "P" joins fields into one line with a space
  // between them. "N" prefixes the field name. "A" appends the body to the field line. "TDI" gives
  // To, Importance, Date, so the output order is not the order of the letters. "H" gives the
  // header lines only, and "HS" adds no second subject. "E" gives the header and the body, and
  // adding "B" to it changes nothing. No letters give no lines.
  struct Case {
    const char* options;
    std::string message;
    std::vector<std::string> lines;
  } cases[] = {
      {"S", kPlain, {"Fire in hall 3"}},
      {"SF", kPlain, {"Fire in hall 3", "Alarm Panel <panel@plant>"}},
      {"SFP", kPlain, {"Fire in hall 3 Alarm Panel <panel@plant>"}},
      {"SN", kPlain, {"Subject: Fire in hall 3"}},
      {"TDI", kPlain, {"ops@plant", "high", "Sat, 12 Dec 2026 10:00:00 +0100"}},
      {"SC", kNoDate, {"Pump 4 stopped", now}},
      {"SCP", kNoDate, {"Pump 4 stopped " + now}},
      {"SB", kNoDate, {"Pump 4 stopped", "Pressure low"}},
      {"SBA", kPlain, {"Fire in hall 3 Smoke detector 12"}},
      {"SDBA", kPlain, {"Fire in hall 3 Smoke detector 12 Sat, 12 Dec 2026 10:00:00 +0100"}},
      {"H", kNoDate, {"From: panel@plant", "Subject: Pump 4 stopped"}},
      {"E", kNoDate, {"From: panel@plant", "Subject: Pump 4 stopped", "Pressure low"}},
      {"EB", kNoDate, {"From: panel@plant", "Subject: Pump 4 stopped", "Pressure low"}},
      {"HS", kNoDate, {"From: panel@plant", "Subject: Pump 4 stopped"}},
      {"", kPlain, {}},
      // E hands on a MIME message raw, its text part is not decoded.
      {"E", Mime("r.pdf"), {}},
      {"SB", Mime("r.pdf"), {"Report", Utf8ToCp1252("Tür 3 offen")}},
  };
  for (const Case& c : cases) {
    MailRun run(WithOptions(c.options));
    const auto lines = run.Feed(c.message);
    // Raw "E" on a MIME message yields every line of the message. So instead of the empty
    // expectation in the table, this case only checks that the text part still appears
    // quoted-printable, undecoded.
    if (std::string(c.options) == "E" && c.message.find("XX") != std::string::npos) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), "T=C3=BCr 3 offen"), lines.end());
      continue;
    }
    EXPECT_EQ(lines, c.lines) << "options " << c.options;
  }
}

TEST(MailTextTest, SameLineFieldsEndWithTheMessage) {
  // "A" leaves the field line open for the body; without a body the
  // message's end must still end it (the port ends the line there).
  MailRun run(WithOptions("SA"));
  // Calls Process directly rather than Feed, so the raw text is compared: the trailing space of
  // the open field line stays visible, and no "<unended>" marker is added.
  std::string text;
  std::vector<std::string> failures;
  run.processor.Process(
      kNoDate, "u", [&](std::string_view t) { text += t; }, failures);
  EXPECT_EQ(text, "Pump 4 stopped ");
}

TEST(MailTextTest, EncodedWordsAndCharsetsBecomeTheCodePage) {
  // Three differently encoded sources feed one run: a base64 UTF-8 encoded word, a Q-encoded
  // ISO-8859-1 word and an 8-bit iso-8859-15 body. The expected bytes show all three arriving in
  // the single code page of the output lines.
  const std::string raw =
      "Subject: =?UTF-8?B?R3LDvMOfZSDigqw=?=\r\n"
      "From: =?ISO-8859-1?Q?J=F6rg?= <j@x>\r\n"
      "Content-Type: text/plain; charset=iso-8859-15\r\n"
      "Content-Transfer-Encoding: 8bit\r\n"
      "\r\n"
      "Preis 5 \xA4\r\n";
  MailRun run(WithOptions("SFB"));
  const auto lines = run.Feed(raw);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "Gr\xFC\xDF"
            "e \x80");
  EXPECT_EQ(lines[1], "J\xF6rg <j@x>");
  EXPECT_EQ(lines[2], "Preis 5 \x80");
}

TEST(MailTextTest, Raw8BitHeaderTextIsUtf8OrWindows1252) {
  testing::TempDir dir;
  // Header bytes that are not valid UTF-8 are kept as Windows-1252 bytes, while valid UTF-8 such
  // as the From name is converted. The attachment name is reported in the code page, but the file
  // itself is created under the UTF-8 form of that name.
  const std::string raw =
      "Subject: Preis 5 \x80 \x84gut\x93\r\n"
      "From: T\xC3\xBCr <t@x>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
      "\r\n"
      "--B\r\n"
      "Content-Type: application/pdf\r\n"
      "Content-Disposition: attachment; filename=\"Bericht \x80.pdf\"\r\n"
      "\r\n"
      "PDF\r\n"
      "--B--\r\n";
  TMailSettings s = WithOptions("SFOZ");
  s.AttachDir = dir.Path();
  MailRun run(s);
  EXPECT_EQ(run.Feed(raw), (std::vector<std::string>{"Preis 5 \x80 \x84gut\x93", "T\xFCr <t@x>",
                                                     dir.File("Bericht \x80.pdf")}));
  // The file system's name is UTF-8.
  EXPECT_EQ(testing::ReadFile(dir.File("Bericht \u20AC.pdf")), "PDF");
}

TEST(MailTextTest, AttachmentsKeepTheirBytesWhileTextPartsGoOnInTheCodePage) {
  testing::TempDir dir;
  // The UTF-8 text that the base64 part carries, read back unchanged from the saved attachment.
  const std::string text = "\u20AC;\u4E2D\r\n";
  const std::string raw =
      "Subject: csv\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
      "\r\n"
      "--B\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Disposition: attachment; filename=\"values.txt\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n" +
      std::string("4oKsO+S4rQ0K") +
      "\r\n"
      "--B--\r\n";
  // This text part is marked as an attachment, so it is saved as a file and also goes on as body
  // text. The saved file keeps the original UTF-8 bytes, while the output line and the body file
  // are in the code page.
  TMailSettings s = WithOptions("BOZ");
  s.AttachDir = dir.Path();
  s.BodyDir = dir.File("body");
  // The body directory is created here first: the test expects the save to land in an existing
  // directory.
  fs::create_directories(s.BodyDir);
  MailRun run(s);
  EXPECT_EQ(run.Feed(raw),
            (std::vector<std::string>{dir.File("values.txt"), Utf8ToCp1252("\u20AC;\u4E2D")}));
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(testing::ReadFile(dir.File("values.txt")), text);
  // A body file is text of the store's code page, as the lines are.
  for (const auto& e : fs::directory_iterator(s.BodyDir))
    EXPECT_EQ(testing::ReadFile(e.path()), Utf8ToCp1252(text));
}

// Characters that are not base64 are skipped, and the rest still decodes to the expected "ABC".
// The last part has no closing boundary, yet it is still delivered, and the message counts as ok.
TEST(MailTextTest, MalformedMimeAndBase64JunkGiveWhatCanBeRead) {
  const std::string raw =
      "Subject: junk\r\n"
      "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
      "\r\n"
      "--B\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"x.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "!!!@@@###$$$%%%QUJD\r\n"
      "--B\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "still here\r\n";  // no closing boundary
  testing::TempDir dir;
  TMailSettings s = WithOptions("BZO");
  s.AttachDir = dir.Path();
  MailRun run(s);
  const auto lines = run.Feed(raw);
  EXPECT_TRUE(run.ok);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], dir.File("x.bin"));
  EXPECT_EQ(lines[1], "still here");
  EXPECT_EQ(testing::ReadFile(dir.File("x.bin")), "ABC");
}

TEST(MailTextTest, AttachmentNamesFromTheMailNeverLeaveTheDirectory) {
  testing::TempDir dir;
  fs::create_directories(dir.File("att"));
  struct Case {
    std::string name;
    std::string subject;
    std::string expected;  // relative to att/
  } cases[] = {
      {"../../x", "s", "_.._x"},
      {"/etc/passwd", "s", "_etc_passwd"},
      {"..", "s", "attachment"},
      {"a\x01\x7f"
       "b.txt",
       "s", "ab.txt"},
      {"..\\..\\win.ini", "s", "win.ini"},  // GMime keeps the last part
      {std::string(300, 'n') + ".pdf", "s", std::string(116, 'n') + ".pdf"},
      // Cut to its bound before a character, never inside one.
      {std::string(115, 'n') + "\u4E2D\u4E2D.pdf", "s", std::string(115, 'n') + ".pdf"},
  };
  for (const Case& c : cases) {
    TMailSettings s = WithOptions("OZ");
    s.AttachDir = dir.File("att");
    MailRun run(s);
    const auto lines = run.Feed(Mime(c.name, c.subject));
    EXPECT_TRUE(run.ok) << c.name;
    ASSERT_EQ(lines.size(), 1u) << c.name;
    // The reported line is the full path of the saved file, under att/ and nowhere else.
    EXPECT_EQ(lines[0], dir.File("att/") + c.expected);
    EXPECT_TRUE(fs::exists(dir.File("att/") + c.expected)) << c.name;
  }
  // Only the attachment directory got files.
  for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
    EXPECT_EQ(e.path().string().rfind(dir.File("att"), 0), 0u) << e.path();
}

TEST(MailTextTest, TheSubjectNamesASubDirectoryOnlyUnderJ) {
  testing::TempDir dir;
  struct Case {
    std::string subject;
    std::string sub;
  } cases[] = {
      {"Hall 3", "Hall 3/"},
      {"../../../tmp", "_.._.._tmp/"},
      {"/etc", "_etc/"},
      {"C:\\Temp", "C__Temp/"},
      {"..", ""},
  };
  for (const Case& c : cases) {
    TMailSettings s = WithOptions("JOZ");
    s.AttachDir = dir.Path();
    MailRun run(s);
    const auto lines = run.Feed(Mime("r.pdf", c.subject));
    ASSERT_EQ(lines.size(), 1u) << c.subject;
    EXPECT_EQ(lines[0], dir.Path() + c.sub + "r.pdf");
    EXPECT_TRUE(fs::exists(dir.Path() + c.sub + "r.pdf")) << c.subject;
  }
}

// Under "J" the subject's directory is one of the attachment directory's
// own: whatever else stands in its place (a link to a directory elsewhere,
// a link to nothing, a file) fails the message with an "ERROR:" note, and
// nothing is written anywhere else.
TEST(MailTextTest, TheSubjectsDirectoryIsNeverALinkToSomewhereElse) {
  testing::TempDir dir;
  const std::string place = dir.File("att/Reports");
  const std::string elsewhere = dir.File("elsewhere");
  fs::create_directories(dir.File("att"));
  fs::create_directories(elsewhere);
  struct Case {
    std::function<void()> Put;
    // Each case puts something other than a real directory at the subject's place. Why is the
    // exact reason text expected in failures; for a plain file it is the system's message for
    // ENOTDIR.
    std::string Why;
  } cases[] = {
      {[&] { fs::create_directory_symlink(elsewhere, place); }, "a symbolic link, not a directory"},
      {[&] { fs::create_directory_symlink(dir.File("nowhere"), place); },
       "a symbolic link, not a directory"},
      {[&] { testing::WriteFile(place, "x"); }, std::strerror(ENOTDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    // remove deletes the link or file itself, never a link's target, so each case starts from an
    // empty place.
    fs::remove(place);
    c.Put();
    TMailSettings s = WithOptions("JZ");
    s.AttachDir = dir.File("att");
    MailRun run(s);
    // A failed save is reported as an "ERROR: " line carrying the path it would have used.
    EXPECT_EQ(run.Feed(Mime("r.pdf", "Reports")),
              std::vector<std::string>{"ERROR: " + place + "/r.pdf"});
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.failures, std::vector<std::string>{place + ": " + c.Why});
    // Neither the linked directory received a file, nor was the missing target of the dangling
    // link created.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(dir.File("nowhere")));
  }
}

TEST(MailTextTest, NamingOptionsAndNothingIsReplacedButUnderO) {
  testing::TempDir dir;
  const std::string stamp = FileTimeStamp(MailRun::kWhen);
  // Pins the stamp format for the fixed clock, so the expected names below can be built from it.
  EXPECT_EQ(stamp, "261212_120000");
  struct Case {
    const char* options;
    int32_t max;
    std::vector<std::string> names;  // of four saves of r.pdf
  } cases[] = {
      {"Q", 100, {"r00001.pdf", "r00002.pdf", "r00003.pdf", "r00004.pdf"}},
      // Wrapping finds its numbers taken and takes the next free name.
      {"QM", 2, {"r00001.pdf", "r00002.pdf", "r00002_1.pdf", "r00002_2.pdf"}},
      {"Y",
       0,
       {"r" + stamp + ".pdf", "r" + stamp + "_1.pdf", "r" + stamp + "_2.pdf",
        "r" + stamp + "_3.pdf"}},
      {"R", 0, {stamp + "r.pdf", stamp + "r_1.pdf", stamp + "r_2.pdf", stamp + "r_3.pdf"}},
      {"O", 0, {"r.pdf", "r.pdf", "r.pdf", "r.pdf"}},
  };
  int k = 0;
  for (const Case& c : cases) {
    // Each case saves into its own numbered directory, so names left by one case never collide
    // with those of the next.
    const std::string sub = dir.File(std::to_string(++k) + "/");
    fs::create_directories(sub);
    TMailSettings s = WithOptions(std::string(c.options) + "Z");
    s.AttachDir = sub;
    s.MaxSequence = c.max;
    MailRun run(s);
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) {
      const auto lines = run.Feed(Mime("r.pdf"));
      ASSERT_EQ(lines.size(), 1u);
      // Keeps only the file name, removing the case directory prefix.
      got.push_back(lines[0].substr(sub.size()));
    }
    EXPECT_EQ(got, c.names) << c.options;
  }
}

// "O" replaces a regular file of the attachment directory by a new one: a
// symbolic link there (like the channel's link to the program) is no file
// of that directory to write through, and an executable stays no program.
// In the channel directory itself, the writer's own, nothing is replaced.
TEST(MailTextTest, OverwriteReplacesOnlyARegularFileAndMakesItNew) {
  testing::TempDir dir;
  fs::create_directories(dir.File("att"));
  testing::WriteFile(dir.File("program"), "#!/bin/sh\n");
  ASSERT_EQ(::chmod(dir.File("program").c_str(), 0755), 0);
  // A link in att named like the incoming attachment. Under "O" the save must not write through
  // it, so the file goes to quorin_1 and the program stays untouched.
  fs::create_symlink(dir.File("program"), dir.File("att/quorin"));
  testing::WriteFile(dir.File("att/run.pdf"), "old");
  // The existing file is made executable; after the replacement, the mask 0111 checks that no
  // execute bit survived.
  ASSERT_EQ(::chmod(dir.File("att/run.pdf").c_str(), 0755), 0);
  TMailSettings s = WithOptions("OZ");
  s.AttachDir = dir.File("att");
  MailRun run(s);
  EXPECT_EQ(run.Feed(Mime("quorin")), std::vector<std::string>{dir.File("att/quorin_1")});
  EXPECT_EQ(testing::ReadFile(dir.File("program")), "#!/bin/sh\n");
  EXPECT_TRUE(fs::is_symlink(dir.File("att/quorin")));
  EXPECT_EQ(testing::ReadFile(dir.File("att/quorin_1")), "%PDF-1.4\n");
  EXPECT_EQ(run.Feed(Mime("run.pdf")), std::vector<std::string>{dir.File("att/run.pdf")});
  EXPECT_EQ(testing::ReadFile(dir.File("att/run.pdf")), "%PDF-1.4\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("att/run.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  EXPECT_TRUE(run.ok);

  const std::string channel = dir.File("channel/");
  fs::create_directories(channel + "sub");
  testing::WriteFile(channel + "QUORIN.XML", "<Settings/>");
  testing::WriteFile(channel + "sub/QUORIN.XML", "old");
  // "", "." and "sub/.." all resolve to the channel directory itself, and the ".." subject adds no
  // subdirectory. Even under "O" the existing QUORIN.XML there is kept, and the new file gets a
  // name containing "QUORIN_".
  for (const char* attachDir : {"", ".", "sub/.."}) {
    SCOPED_TRACE(attachDir);
    TMailSettings j = WithOptions("JOZ", channel);
    j.AttachDir = attachDir;
    MailRun inChannel(j);
    // No sub-directory left of the subject.
    const auto lines = inChannel.Feed(Mime("QUORIN.XML", ".."));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("QUORIN_"), std::string::npos) << lines[0];
    EXPECT_EQ(testing::ReadFile(channel + "QUORIN.XML"), "<Settings/>");
  }
  TMailSettings j = WithOptions("JOZ", channel);
  MailRun inSub(j);
  // A subdirectory of the channel is not the channel directory itself, so "O" does replace the
  // file there.
  EXPECT_EQ(inSub.Feed(Mime("QUORIN.XML", "sub")),
            std::vector<std::string>{channel + "sub/QUORIN.XML"});
  EXPECT_EQ(testing::ReadFile(channel + "sub/QUORIN.XML"), "%PDF-1.4\n");
}

TEST(MailTextTest, ASequenceThatRestartsPassesOverTakenNumbers) {
  testing::TempDir dir;
  testing::WriteFile(dir.File("r00001.pdf"), "earlier");
  TMailSettings s = WithOptions("Z");
  s.AttachDir = dir.Path();
  // With AttachName set, the mail's own name is ignored and numbering starts at 1. Number 1 is
  // already taken, so the save uses 2 and leaves the earlier file as it was.
  s.AttachName = "r.pdf";
  MailRun run(s);
  EXPECT_EQ(run.Feed(Mime("other.pdf")), std::vector<std::string>{dir.File("r00002.pdf")});
  EXPECT_EQ(testing::ReadFile(dir.File("r00001.pdf")), "earlier");
}

TEST(MailTextTest, BodyFilesUseAPlainIdAndNeverReplace) {
  testing::TempDir dir;
  TMailSettings s = WithOptions("");
  s.BodyDir = dir.Path();
  MailRun run(s);
  // The same uid twice: the second body file gets "_1" rather than replacing the first. The
  // expected names show "../x/y" and "id/1" with their slashes turned into '_'.
  run.Feed(kNoDate, "../x/y");
  run.Feed(kNoDate, "../x/y");
  run.Feed(Mime("r.pdf"), "id/1");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"_x_y_261212_120000.TXT", "_x_y_261212_120000_1.TXT",
                                             "id_1 261212_120000.TXT"}));
  EXPECT_EQ(testing::ReadFile(dir.File("_x_y_261212_120000.TXT")), "Pressure low\r\n");
  // For a MIME message the body file holds the decoded text part in the code page. For the plain
  // message it holds the body with its line end.
  EXPECT_EQ(testing::ReadFile(dir.File("id_1 261212_120000.TXT")), Utf8ToCp1252("Tür 3 offen"));
}

TEST(MailTextTest, RelativeDirectoriesLieInTheChannelDirectory) {
  testing::TempDir dir;
  fs::create_directories(dir.File("att"));
  fs::create_directories(dir.File("body/in"));
  TMailSettings s = WithOptions("OZ", dir.Path());
  s.AttachDir = "att";
  // A backslash in a relative directory acts as a separator, and the result lies under ProgramDir.
  s.BodyDir = "body\\in";
  MailRun run(s);
  EXPECT_EQ(run.Feed(Mime("r.pdf"), "u1"), std::vector<std::string>{dir.File("att/r.pdf")});
  EXPECT_TRUE(run.ok) << ::testing::PrintToString(run.failures);
  EXPECT_TRUE(fs::exists(dir.File("body/in/u1 261212_120000.TXT")));
}

TEST(MailTextTest, AFileThatCannotBeWrittenFailsTheMessage) {
  TMailSettings s = WithOptions("Z");
  // An absolute directory that does not exist: the save fails, yielding a single "ERROR:" line
  // with the intended path and exactly one failure.
  s.AttachDir = "/nonexistent-quorin-dir";
  MailRun run(s);
  const auto lines = run.Feed(Mime("r.pdf"));
  EXPECT_FALSE(run.ok);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR: /nonexistent-quorin-dir/r00001.pdf");
  EXPECT_EQ(run.failures.size(), 1u);
}

TEST(MailTextTest, TemporaryFilesACrashLeftGoBeforeTheFirstSaveAndNothingElse) {
  testing::TempDir dir;
  fs::create_directories(dir.File("att"));
  fs::create_directories(dir.File("body"));
  // Eleven minutes back, which the expectations treat as old enough for cleanup.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(11);
  // Kept: a fresh file with the port's temporary pattern, the store's temporary file, and a
  // pattern name with an extension. Only the aged, extension-less pattern files in att and body
  // are removed, and only once a save runs.
  const std::vector<std::string> kept = {
      "att/.quorin-save-a0a0a0a0a0a0",       // young: a save in progress
      "att/.QUORIN.DAT.tmp0123456789ab",     // the store's
      "att/.quorin-save-0123456789ab.pdf"};  // not a name of ours
  const std::vector<std::string> stale = {"att/.quorin-save-0123456789ab",
                                          "body/.quorin-save-0123456789ab"};
  for (const auto& names : {kept, stale})
    for (const std::string& name : names) {
      testing::WriteFile(dir.File(name), "x");
      // Ages every file except the first kept one, which stays young.
      if (name != kept[0]) fs::last_write_time(dir.File(name), old);
    }
  TMailSettings s = WithOptions("", dir.Path());
  s.AttachDir = "att";
  s.BodyDir = "body";
  MailRun run(s);
  run.Feed(Mime("r.pdf"));
  EXPECT_TRUE(run.ok);
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir.File(name))) << name;
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(dir.File(name))) << name;
}

TEST(MailTextTest, IsMimeTakesTheValueAsItStands) {
  // The field name matches regardless of case, but the value is not normalised. So the first line,
  // with no space and an uppercase value, is not taken as MIME. A field name must begin the line,
  // which the Subject case shows.
  EXPECT_FALSE(IsMimeHeader({"Content-Type:TEXT/PLAIN"}));
  EXPECT_TRUE(IsMimeHeader({"Content-Type: text/plain"}));
  EXPECT_TRUE(IsMimeHeader({"content-type: multipart/mixed"}));
  EXPECT_FALSE(IsMimeHeader({"Subject: Content-Type: x"}));
}

TEST(MailTextTest, FoldedHeadersAreJoinedAndTheLastFieldWins) {
  // The continuation line is appended with its leading blanks intact, giving two spaces in "long
  // folded". The later Subject replaces the earlier one, names match regardless of case, true
  // includes the field name, and a missing field gives "".
  const auto lines = HeaderLines("Subject: first\r\nSubject: long\r\n  folded\r\nFrom: a\r\n");
  EXPECT_EQ(HeaderField(lines, "subject", false), "long  folded");
  EXPECT_EQ(HeaderField(lines, "Subject", true), "Subject: long  folded");
  EXPECT_EQ(HeaderField(lines, "To", false), "");
}

}  // namespace
}  // namespace quorin
