/*
 * Tests TSettingsDocument, which reads and saves QUORIN.XML in a data directory, by running it the
 * way the program does. ProgramRun plugs fake owners into the document's hooks, Start loads the
 * file and hands DatFile to FakeStore, and Save writes the file back. The tests check element
 * order in the saved file, reading names in any case with the right defaults, keeping unknown
 * elements, the file's mode and group, byte-identical round trips, and the depth limit. They also
 * check that a failed read or save leaves both the document in memory and the file on disk as they
 * were. Outline and FileOutline reduce a document to its element names, so the order can be
 * compared as one string.
 */
#include "common/settings.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"

namespace quorin {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Stands in for the store's handling of DatFile.
struct FakeStore {
  std::string ChannelName;
  std::string CreatedVersion;
  std::string MachineName;
  int32_t RecordSize = 0;

  // Returns false only for a missing node; absent children read as empty or 0. CreatedVersion is
  // never read back, so a start followed by a save drops it.
  bool ReadDatFileNode(pugi::xml_node node) {
    if (!node) return false;
    MachineName = xml::ReadText(node, "MachineName", "");
    ChannelName = xml::ReadText(node, "ChannelName", "");
    RecordSize = xml::ReadInt(node, "RecordSize", 0);
    return true;
  }
  // Clears the node first so children never repeat across saves. It writes ChannelName, then
  // CreatedVersion only when set, then MachineName and RecordSize, which is the order the outline
  // tests expect.
  void WriteDatFileNode(pugi::xml_node node) const {
    xml::RemoveChildren(node);
    xml::AddText(node, "ChannelName", ChannelName);
    if (!CreatedVersion.empty()) xml::AddText(node, "CreatedVersion", CreatedVersion);
    xml::AddText(node, "MachineName", MachineName);
    xml::AddInt(node, "RecordSize", RecordSize);
  }
};

// Stands in for the port manager, the filter groups and the scheduler: keeps
// the texts of its element's children.
struct FakeSection {
  std::vector<std::string> Items;
  // When set, the read still collects every item, then reports "bad item" and returns false.
  bool Fail = false;

  TSettingsSection Hook() {
    return {[this](pugi::xml_node node, std::string& errorText) {
              Items.clear();
              for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
                Items.push_back(xml::NodeText(c));
              if (Fail) errorText = "bad item";
              return !Fail;
            },
            [this](pugi::xml_node node) {
              // Rebuilds the element from Items, so a save replaces whatever children were loaded.
              xml::RemoveChildren(node);
              for (const std::string& s : Items) xml::AddText(node, "Item", s);
            }};
  }
};

// "Name(child,child) Name() ..." for the root's elements.
std::string Outline(pugi::xml_node root) {
  // Only element children are listed, so text inside an element is left out. For example,
  // <A><b/>t<c/></A><D/> gives "A(b,c) D()".
  std::string out;
  for (pugi::xml_node e = root.first_child(); e; e = e.next_sibling()) {
    if (!out.empty()) out += ' ';
    out += std::string(e.name()) + "(";
    bool first = true;
    for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      if (!first) out += ',';
      out += c.name();
      first = false;
    }
    out += ")";
  }
  return out;
}

std::string FileOutline(const std::string& path) {
  pugi::xml_document doc;
  std::string err;
  // EXPECT rather than ASSERT, so a parse failure still returns a string and the caller's
  // comparison shows the mismatch.
  EXPECT_TRUE(xml::LoadFromFile(doc, path, err)) << err;
  return std::string(doc.document_element().name()) + ": " + Outline(doc.document_element());
}

std::vector<std::string> DirNames(const std::string& dir) {
  // Entries come in readdir order; the callers compare only empty or single-name lists.
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// One program run over a channel directory: its settings, colours, store
// and the owners of the hooked elements, wired as the writer wires them.
struct ProgramRun {
  TColorTables Colors;
  FakeStore Store;
  FakeSection Serial, Filters, Scheduler;
  // Declared after Colors because it is built with a reference to it, and members are initialised
  // in declaration order.
  TSettingsDocument Doc;

  explicit ProgramRun(const std::string& dataDir) : Doc(dataDir, Colors) {
    Doc.Hooks.Serial = Serial.Hook();
    Doc.Hooks.Filters2 = Filters.Hook();
    Doc.Hooks.Scheduler = Scheduler.Hook();
    // Only the save side of DatFile is hooked; Start does the reading for the store.
    Doc.Hooks.WriteDatFile = [this](pugi::xml_node n) { Store.WriteDatFileNode(n); };
  }
  // The start over an existing document: read, the store's open, the name.
  void Start() {
    std::string err;
    // The store's current name goes in first, because loading keeps it when the file names no
    // channel.
    Doc.ChannelName = Store.ChannelName;
    ASSERT_TRUE(Doc.LoadConfig(err)) << err;
    // DatFileNode must give a node after a load, or the start fails.
    ASSERT_TRUE(Store.ReadDatFileNode(Doc.DatFileNode()));
    // The name found in the file, in DatFile or under the root, goes back to the store, so the
    // next save writes it into DatFile.
    Store.ChannelName = Doc.ChannelName;
  }
  void Save() {
    std::string err;
    ASSERT_TRUE(Doc.SaveConfig(err)) << err;
  }
};

TEST(Settings, NewStoreGetsElementsInOrderAndDropsCreatedVersionOnNextStart) {
  TempDir dir;
  {
    ProgramRun first(dir.Path());
    // The create path asks for DatFile before anything else.
    first.Store = {"Quorin", "6.99", "", 140};
    // Called only for its side effect: DatFile is added at once and so comes first among the
    // root's elements.
    first.Doc.DatFileNode();
    first.Save();
  }
  const std::string text = ReadFile(dir.File("QUORIN.XML"));
  // The saved text starts with a UTF-8 declaration and CR LF line ends.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<QuorinRoot>\r\n", 0), 0u);
  EXPECT_EQ(FileOutline(dir.File("QUORIN.XML")),
            "QuorinRoot: DatFile(ChannelName,CreatedVersion,MachineName,RecordSize) Serial() "
            "Filters2() Logo(AboutBoxText1,AboutBoxText2,AboutBoxText3,AboutBoxText4,"
            "AboutBoxText5,AboutBoxText7,AboutBoxText8,PrintFooter1,PrintFooter2,PrintFooter3) "
            "Email(SMTPServer,SMTP_UserID,FromAddress,ReplyTo) "
            "General(PhotoDirectory,HardCopyPrinter,HardCopyEnabled,HardCopyDisableGroups,"
            "ExitPassword,PrintAllLines) Color() Scheduler()");
  // With no photo directory ever set, the data directory itself is saved.
  EXPECT_NE(text.find("<PhotoDirectory>" + dir.Path() + "</PhotoDirectory>"), std::string::npos);
  // Booleans are saved as the words True and False.
  EXPECT_NE(text.find("<HardCopyEnabled>False</HardCopyEnabled>"), std::string::npos);
  EXPECT_NE(text.find("<CreatedVersion>6.99</CreatedVersion>"), std::string::npos);

  ProgramRun next(dir.Path());
  // FakeStore skips CreatedVersion on this read, so the save below keeps the other three DatFile
  // children and drops CreatedVersion.
  next.Start();
  EXPECT_EQ(next.Store.ChannelName, "Quorin");
  EXPECT_EQ(next.Store.RecordSize, 140);
  next.Save();
  EXPECT_EQ(FileOutline(dir.File("QUORIN.XML"))
                .rfind("QuorinRoot: DatFile(ChannelName,MachineName,RecordSize) Serial()", 0),
            0u);
}

// The document holds passwords in clear: a new one is its owner's alone; a
// site that let a group read an existing one keeps that (and, where the
// writer may keep it, the group) over a save.
TEST(Settings, ANewFileIsOwnerOnlyAndASaveKeepsTheModeAndGroupOfAnOldOne) {
  // A umask of 022 would give 0644 to a plain create, so 0600 below shows that the mode is set on
  // purpose.
  const mode_t oldMask = ::umask(022);
  TempDir dir;
  const std::string path = dir.File("QUORIN.XML");
  ProgramRun run(dir.Path());
  run.Save();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // Root may give the file another group, as a site does for its readers.
  const gid_t group = ::geteuid() == 0 ? 65534 : st.st_gid;
  ASSERT_EQ(::chown(path.c_str(), st.st_uid, group), 0);
  run.Doc.Email.SmtpServer = "mail.plant";
  run.Save();
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The content changed, yet the mode and group set before the save remain.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_NE(ReadFile(path).find("mail.plant"), std::string::npos);
  ::umask(oldMask);
}

TEST(Settings, ReadsNamesInAnyCaseAndTakesTheRightDefaults) {
  TempDir dir;
  WriteFile(
      dir.File("QUORIN.XML"),
      "<quorinroot>"
      "<general><hardcopyenabled>True</hardcopyenabled><HARDCOPYPRINTER>lp1</HARDCOPYPRINTER>"
      "<photodirectory></photodirectory><exitpassword>s\xC3\xA9same</exitpassword></general>"
      "<email><smtpserver>mx</smtpserver><replyto>r@x</replyto></email>"
      "<LOGO><aboutboxtext2>  Plant 7\t</aboutboxtext2><printfooter1> f1 </printfooter1></LOGO>"
      "<color><color5>000000FF;00FFFFFF</color5></color>"
      "</quorinroot>");
  ProgramRun run(dir.Path());
  // These fields are absent from the file. The checks below fix which ones keep the value set here
  // and which are reset: SmtpUserId becomes empty, the rest are kept.
  run.Doc.General.PrintAllLines = true;  // current values are the defaults...
  run.Doc.General.HardCopyDisableGroups = "3,4";
  run.Doc.Email.FromAddress = "me@x";
  run.Doc.Email.SmtpUserId = "old";  // ...except for these
  run.Doc.Logo.AboutBoxText3 = "kept";
  run.Start();

  const TGeneralSettings& g = run.Doc.General;
  EXPECT_TRUE(g.HardCopyEnabled);
  EXPECT_EQ(g.HardCopyPrinter, "lp1");
  // An empty element reads as the data directory.
  EXPECT_EQ(g.PhotoDirectory, dir.Path());  // empty reads as the data directory
  // The two UTF-8 bytes in the file become a single byte in memory.
  EXPECT_EQ(g.ExitPassword, "s\xE9same");
  EXPECT_TRUE(g.PrintAllLines);
  EXPECT_EQ(g.HardCopyDisableGroups, "3,4");
  const TEmailSettings& e = run.Doc.Email;
  EXPECT_EQ(e.SmtpServer, "mx");
  EXPECT_EQ(e.SmtpUserId, "");
  EXPECT_EQ(e.FromAddress, "me@x");
  EXPECT_EQ(e.ReplyTo, "r@x");
  const TLogoSettings& l = run.Doc.Logo;
  // About box texts are trimmed on reading, while footers keep their spaces.
  EXPECT_EQ(l.AboutBoxText2, "Plant 7");
  EXPECT_EQ(l.AboutBoxText3, "kept");
  EXPECT_EQ(l.PrintFooter1, " f1 ");
  // AboutBoxText(n) gives the address of field n; there is no sixth field, so 6 gives nullptr.
  EXPECT_EQ(run.Doc.Logo.AboutBoxText(2), &run.Doc.Logo.AboutBoxText2);
  EXPECT_EQ(run.Doc.Logo.AboutBoxText(8), &run.Doc.Logo.AboutBoxText8);
  EXPECT_EQ(run.Doc.Logo.AboutBoxText(6), nullptr);
  // The Color5 text is a font value and a back value in hex, separated by a semicolon, and fills
  // index 5 of both tables.
  EXPECT_EQ(run.Colors.FontColors[5], 0x000000FFu);
  EXPECT_EQ(run.Colors.BackColors[5], 0x00FFFFFFu);
}

TEST(Settings, LogoIsOnlyReadWhenPresentAndPhotoDirectoryKeepsItsValue) {
  TempDir dir;
  WriteFile(
      dir.File("QUORIN.XML"),
      "<QuorinRoot><General><PhotoDirectory>/photos/</PhotoDirectory></General></QuorinRoot>");
  ProgramRun run(dir.Path());
  run.Doc.Logo.AboutBoxText1 = "  untouched  ";
  run.Start();
  // With no Logo element, the logo fields keep their values untrimmed.
  EXPECT_EQ(run.Doc.Logo.AboutBoxText1, "  untouched  ");
  EXPECT_EQ(run.Doc.General.PhotoDirectory, "/photos/");
  // Reading does not add a Logo element.
  EXPECT_FALSE(xml::Child(run.Doc.Root(), "Logo"));
}

TEST(Settings, UnknownElementsAndChildrenStayInTheirPlaces) {
  TempDir dir;
  WriteFile(dir.File("QUORIN.XML"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<QuorinRoot><Custom a=\"1\">x<y>\xE9</y></Custom>"
            "<General><Old>1</Old><PhotoDirectory>/p/</PhotoDirectory></General>"
            "<Logo><Mine>keep</Mine><printfooter2>f2</printfooter2></Logo>"
            "<Scheduler><Sched>every hour</Sched></Scheduler></QuorinRoot>");
  TColorTables colors;
  // No hooks are set, so the elements other parts own can only pass through.
  TSettingsDocument doc(dir.Path(), colors);
  std::string err;
  ASSERT_TRUE(doc.ReadConfig(err)) << err;
  ASSERT_TRUE(doc.SaveConfig(err)) << err;

  // Without hooks the elements other parts own are kept as loaded; missing
  // ones are appended in the order the steps need them.
  EXPECT_EQ(
      FileOutline(dir.File("QUORIN.XML")),
      "QuorinRoot: Custom(y) "
      "General(PhotoDirectory,HardCopyPrinter,HardCopyEnabled,HardCopyDisableGroups,"
      "ExitPassword,PrintAllLines) "
      "Logo(Mine,printfooter2,AboutBoxText1,AboutBoxText2,AboutBoxText3,AboutBoxText4,"
      "AboutBoxText5,AboutBoxText7,AboutBoxText8,PrintFooter1,PrintFooter3) "
      "Scheduler(Sched) Serial() Filters2() Email(SMTPServer,SMTP_UserID,FromAddress,ReplyTo) "
      "Color()");
  const std::string text = ReadFile(dir.File("QUORIN.XML"));
  // The encoding in the declaration is replaced, and the non-ASCII byte inside Custom is
  // re-encoded to match.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("<Custom a=\"1\">x<y>\xC3\xA9</y>"), std::string::npos) << text;
  EXPECT_NE(text.find("<printfooter2>f2</printfooter2>"), std::string::npos);
  EXPECT_NE(text.find("<Sched>every hour</Sched>"), std::string::npos);
}

TEST(Settings, ColorGroupIsWrittenOnlyWhileItDiffersFromTheResetPair) {
  TempDir dir;
  ProgramRun run(dir.Path());
  run.Colors.FontColors[5] = 0x000000FF;
  run.Colors.BackColors[5] = 0x00FFFFFF;
  run.Save();
  std::string text = ReadFile(dir.File("QUORIN.XML"));
  // Two spaces of indent per level, with CR LF between lines.
  EXPECT_NE(text.find("<Color>\r\n    <Color5>000000FF;00FFFFFF</Color5>\r\n  </Color>"),
            std::string::npos)
      << text;
  run.Colors.Reset();
  run.Save();
  text = ReadFile(dir.File("QUORIN.XML"));
  // After Reset the colours equal the reset pair, so the element is kept but written empty.
  EXPECT_NE(text.find("<Color />"), std::string::npos) << text;
  EXPECT_EQ(text.find("Color5"), std::string::npos);
}

TEST(Settings, ChannelNameUnderTheRootStandsUnlessDatFileNamesOne) {
  struct Case {
    const char* body;
    const char* current;
    const char* expected;
  };
  // The root's ChannelName counts when DatFile's is missing or empty. A DatFile ChannelName wins
  // wherever it stands. With neither, the current name stays, and an empty root element clears it.
  const Case cases[] = {
      {"<ChannelName>Old</ChannelName><DatFile><RecordSize>140</RecordSize></DatFile>", "", "Old"},
      {"<ChannelName>Old</ChannelName><DatFile><ChannelName/></DatFile>", "", "Old"},
      {"<DatFile><channelname>New</channelname></DatFile><channelname>Old</channelname>", "",
       "New"},
      {"<DatFile/>", "Current", "Current"},
      {"<ChannelName></ChannelName>", "Current", ""},
  };
  for (const Case& c : cases) {
    TColorTables colors;
    TSettingsDocument doc("/nowhere/", colors);
    std::string err;
    ASSERT_TRUE(doc.LoadFromString(std::string("<QuorinRoot>") + c.body + "</QuorinRoot>", err));
    doc.ChannelName = c.current;
    ASSERT_TRUE(doc.ReadValues(err)) << err;
    EXPECT_EQ(doc.ChannelName, c.expected) << c.body;
  }
}

TEST(Settings, OldRootChannelNameMovesIntoDatFileAtTheNextSave) {
  TempDir dir;
  WriteFile(dir.File("QUORIN.XML"),
            "<QuorinRoot><ChannelName>Boiler house</ChannelName>"
            "<DatFile><MachineName>PC1</MachineName><RecordSize>140</RecordSize></DatFile>"
            "</QuorinRoot>");
  ProgramRun run(dir.Path());
  run.Start();
  EXPECT_EQ(run.Store.ChannelName, "Boiler house");
  run.Save();
  const std::string text = ReadFile(dir.File("QUORIN.XML"));
  // The root's name is now the first child of DatFile, ahead of the store's other values.
  EXPECT_NE(text.find("<DatFile>\r\n    <ChannelName>Boiler house</ChannelName>\r\n"
                      "    <MachineName>PC1</MachineName>\r\n    <RecordSize>140</RecordSize>"),
            std::string::npos)
      << text;
  ProgramRun again(dir.Path());
  again.Start();
  EXPECT_EQ(again.Store.ChannelName, "Boiler house");
}

TEST(Settings, SaveLoadSaveIsByteIdentical) {
  TempDir dir;
  std::string firstText;
  {
    ProgramRun run(dir.Path());
    // Markup characters and a non-ASCII byte exercise escaping and re-encoding in a round trip.
    run.Store = {"Ch\xE9 <1> & \"2\"", "", "PC", 200};
    // Leading and trailing spaces and an empty item must survive a save and a reload.
    run.Serial.Items = {"COM1", "  9600 ", ""};
    run.Filters.Items = {"PreFilters"};
    run.Scheduler.Items = {"x\x80y"};
    run.Doc.General = {"/ph/", "lp", true, "1,2,255", "Pw\xE4", true};
    run.Doc.Email = {"smtp.local", "user", "from@x", "reply@x"};
    run.Doc.Logo.AboutBoxText4 = "Tel. 123";
    run.Doc.Logo.PrintFooter3 = " page ";
    run.Colors.FontColors[255] = 0x00123456;
    run.Colors.BackColors[0] = 0x00ABCDEF;
    run.Doc.DatFileNode();
    run.Save();
    firstText = ReadFile(dir.File("QUORIN.XML"));
  }
  ProgramRun run(dir.Path());
  run.Start();
  EXPECT_EQ(run.Serial.Items, (std::vector<std::string>{"COM1", "  9600 ", ""}));
  EXPECT_EQ(run.Doc.General.ExitPassword, "Pw\xE4");
  EXPECT_EQ(run.Store.ChannelName, "Ch\xE9 <1> & \"2\"");
  run.Save();
  // A reload followed by a save must give exactly the same bytes.
  EXPECT_EQ(ReadFile(dir.File("QUORIN.XML")), firstText);
}

TEST(Settings, MalformedOrMissingFileIsReportedAndChangesNothing) {
  TempDir dir;
  const std::string path = dir.File("QUORIN.XML");
  TColorTables colors;
  TSettingsDocument doc(dir.Path(), colors);
  std::string err;
  EXPECT_FALSE(doc.ReadConfig(err));
  // A missing file fails both calls; LoadConfig puts "Error while reading" and the path before the
  // reason.
  EXPECT_NE(err.find(path), std::string::npos) << err;
  EXPECT_FALSE(doc.LoadConfig(err));
  EXPECT_EQ(err.rfind("Error while reading " + path + "\r\n", 0), 0u) << err;

  WriteFile(path, "<QuorinRoot><General><ExitPassword>pw</ExitPassword></General></QuorinRoot>");
  ASSERT_TRUE(doc.ReadConfig(err)) << err;
  const char* bad[] = {"",
                       "not xml at all",
                       "<QuorinRoot><General>",
                       "<?xml version=\"1.0\"?>",
                       "<QuorinRoot></Other>",
                       "\xFF\xFE<\0Q\0",
                       "<a><b x=\"1></b></a>"};
  for (const char* text : bad) {
    WriteFile(path, text);
    err.clear();
    EXPECT_FALSE(doc.ReadConfig(err)) << text;
    EXPECT_NE(err.find(path), std::string::npos) << err;
    EXPECT_FALSE(doc.LoadConfig(err)) << text;
    EXPECT_EQ(err.rfind("Error while reading " + path + "\r\nXML parse error: ", 0), 0u) << err;
    // A failed read never rewrites the file on disk.
    EXPECT_EQ(ReadFile(path), text);
    // The document in use is the last good one.
    EXPECT_EQ(xml::ReadText(doc.ConfigNode("General"), "ExitPassword", ""), "pw");
  }
}

TEST(Settings, NestingIsBoundedSoSavingStaysSmallAndSafe) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<N>";
    for (int i = 0; i < depth; ++i) s += "</N>";
    return "<QuorinRoot><General>" + s + "</General></QuorinRoot>";
  };
  TColorTables colors;
  TSettingsDocument doc("/nowhere/", colors);
  std::string err;
  // Root, General and 98 N elements make 100 levels, which is allowed; 99 N elements make 101.
  EXPECT_TRUE(doc.LoadFromString(nested(98), err)) << err;
  EXPECT_FALSE(doc.LoadFromString(nested(99), err));
  // The very deep case is turned down with the same message as 101 levels.
  EXPECT_FALSE(doc.LoadFromString(nested(200000), err));
  EXPECT_EQ(err, "XML parse error: elements nested deeper than 100 levels");
  // The failed loads keep the 98-level document.
  EXPECT_TRUE(xml::Child(xml::Child(doc.Root(), "General"), "N"));  // the last good one
}

TEST(Settings, FilterAndSchedulerFailuresEndTheReadButPortErrorsDoNot) {
  const std::string body =
      "<QuorinRoot><Serial><Port>bad</Port></Serial><Filters2><F>f</F></Filters2></QuorinRoot>";
  // failing picks the hook that fails: 0 for the port hook, 1 for filters, 2 for scheduler.
  for (int failing = 0; failing < 3; ++failing) {
    ProgramRun run("/nowhere/");
    std::string err;
    ASSERT_TRUE(run.Doc.LoadFromString(body, err));
    run.Serial.Fail = failing == 0;
    run.Filters.Fail = failing == 1;
    run.Scheduler.Fail = failing == 2;
    // Only a port hook failure leaves the read successful, and its error text is not passed on.
    // The body has no Scheduler element, yet a failing scheduler hook still ends the read.
    EXPECT_EQ(run.Doc.ReadValues(err), failing == 0) << failing;
    EXPECT_EQ(err, failing == 0 ? "" : "bad item");
    // The port hook runs in each case, so it comes before the two that can end the read.
    EXPECT_EQ(run.Serial.Items, std::vector<std::string>{"bad"});
  }
}

TEST(Settings, SaveFilterGroupsRebuildsOnlyFilters2InMemory) {
  TempDir dir;
  ProgramRun run(dir.Path());
  run.Filters.Items = {"PostFilters"};
  // Builds only Filters2 in memory and writes no file.
  run.Doc.SaveFilterGroups();
  EXPECT_EQ(Outline(run.Doc.Root()), "Filters2(Item)");
  EXPECT_TRUE(DirNames(dir.Path()).empty());
}

class SettingsSaveFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves a small file first, then grows the password so the next document is larger than that
    // file.
    run_.Doc.General.ExitPassword = "before";
    run_.Save();
    before_ = ReadFile(path_);
    run_.Doc.General.ExitPassword = std::string(4096, 'x');  // a larger document
  }
  void ExpectOldFileKept(const std::string& err) {
    EXPECT_NE(err.find("Unable to save " + path_ + ": "), std::string::npos) << err;
    EXPECT_EQ(ReadFile(path_), before_);
    // No other name is left in the directory after the failed save.
    EXPECT_EQ(DirNames(dir_.Path()), std::vector<std::string>{"QUORIN.XML"});
  }

  TempDir dir_;
  // Relies on declaration order: dir_ exists before path_ and run_ are built from it.
  std::string path_ = dir_.File("QUORIN.XML");
  ProgramRun run_{dir_.Path()};
  std::string before_;
};

TEST_F(SettingsSaveFailure, WriteThatFailsHalfWayLeavesTheOldFile) {
  // The file size limit makes the write fail after the first bytes.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // The limit equals the old file's size, so the document of over 4096 bytes cannot be written
  // whole. With SIGXFSZ ignored, the write fails instead of ending the process.
  small.rlim_cur = before_.size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string err;
  const bool saved = run_.Doc.SaveConfig(err);
  // The limit and the signal handler are restored before the checks, so the checks run without
  // them.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved);
  ExpectOldFileKept(err);
}

TEST_F(SettingsSaveFailure, ReadOnlyDirectoryLeavesTheOldFile) {
  // A read-only directory makes the save fail, and the old file must still be kept.
  chmod(dir_.Path().c_str(), 0555);
  std::string err;
  bool saved = true;
  ASSERT_TRUE(testing::RunBoundByFilePermissions([&] { saved = run_.Doc.SaveConfig(err); }));
  chmod(dir_.Path().c_str(), 0755);
  EXPECT_FALSE(saved);
  ExpectOldFileKept(err);
}

}  // namespace
}  // namespace quorin
