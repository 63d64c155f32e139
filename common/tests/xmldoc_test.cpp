/*
 * Tests the XML helpers built on pugixml. They cover case-blind lookup, typed reads with defaults,
 * saves with CRLF lines and a UTF-8 declaration, error texts for files, and text round trips. Many
 * tests load what they saved and save it again, expecting the same bytes, so the layout written is
 * stable.
 */
#include "common/xmldoc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

TEST(XmlDoc, LookupIgnoresCaseAndFirstMatchCounts) {
  pugi::xml_document doc;
  std::string err;
  ASSERT_TRUE(xml::LoadFromString(
      doc,
      "<R><hardcopyenabled>True</hardcopyenabled><HardCopyEnabled>False</HardCopyEnabled>"
      "<N> 12</N><Bad>x</Bad><T>caf\xC3\xA9</T></R>",
      err));
  pugi::xml_node r = doc.document_element();
  // The lower-case element holding True comes first, so it wins over the later exact-case one
  // holding False.
  EXPECT_TRUE(xml::ReadBool(r, "HardCopyEnabled", false));
  // " 12" reads as 12; the unparsable "x" and a missing element both give the default.
  EXPECT_EQ(xml::ReadInt(r, "n", 0), 12);
  EXPECT_EQ(xml::ReadInt(r, "Bad", 7), 7);
  EXPECT_EQ(xml::ReadInt(r, "Missing", 3), 3);
  // The UTF-8 é comes back as the single byte 0xE9.
  EXPECT_EQ(xml::ReadText(r, "t", ""), "caf\xE9");
  // A missing element is appended as the last child; because the lookup ignores case, "new" then
  // finds it instead of adding a second one.
  const pugi::xml_node added = xml::ChildOrAdd(r, "NEW");
  EXPECT_TRUE(added == r.last_child());
  EXPECT_TRUE(xml::ChildOrAdd(r, "new") == added);
}

TEST(XmlDoc, SaveWritesCrlfAndDeclarationAndKeepsTexts) {
  pugi::xml_document doc;
  pugi::xml_node r = doc.append_child("QuorinRoot");
  xml::AddText(r, "Empty", "");
  // Markup characters, a code page byte and a control byte must all come back unchanged after a
  // save and a load.
  xml::AddText(r, "Odd", "a<b>&\"c\" \x80\x01");
  xml::AddBool(r, "Flag", true);
  const std::string s = xml::SaveToString(doc);
  // An rfind at position 0 checks that the text starts with the declaration and its CRLF.
  EXPECT_EQ(s.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u) << s;
  // The loop checks that every LF, not only the first, follows a CR.
  EXPECT_EQ(s.find("\n"), s.find("\r\n") + 1);
  for (std::size_t i = s.find('\n'); i != std::string::npos; i = s.find('\n', i + 1))
    EXPECT_EQ(s[i - 1], '\r');
  // An empty text is written as a self-closed element.
  EXPECT_NE(s.find("<Empty />"), std::string::npos) << s;

  pugi::xml_document back;
  std::string err;
  ASSERT_TRUE(xml::LoadFromString(back, s, err)) << err;
  EXPECT_EQ(xml::ReadText(back.document_element(), "Odd", ""), "a<b>&\"c\" \x80\x01");
  // A second save of the reloaded copy must match byte for byte.
  EXPECT_EQ(xml::SaveToString(back), s);
}

TEST(XmlDoc, FileErrorsAreReported) {
  testing::TempDir dir;
  pugi::xml_document doc;
  std::string err;
  // A missing file and a badly nested one both fail, and the parse error names the file.
  EXPECT_FALSE(xml::LoadFromFile(doc, dir.File("none.xml"), err));
  testing::WriteFile(dir.File("bad.xml"), "<a><b></a>");
  EXPECT_FALSE(xml::LoadFromFile(doc, dir.File("bad.xml"), err));
  EXPECT_NE(err.find("bad.xml"), std::string::npos);

  doc.append_child("R");
  ASSERT_TRUE(xml::SaveToFile(doc, dir.File("ok.xml"), err)) << err;
  // While the directory is read-only the save must fail, with an error saying it could not create
  // the file; the mode is put back before that text is checked.
  chmod(dir.Path().c_str(), 0555);
  ASSERT_TRUE(testing::RunBoundByFilePermissions(
      [&] { EXPECT_FALSE(xml::SaveToFile(doc, dir.File("ok.xml"), err)); }));
  chmod(dir.Path().c_str(), 0755);
  EXPECT_NE(err.find("Unable to create"), std::string::npos) << err;
}

}  // namespace
}  // namespace quorin

namespace quorin {
namespace {

TEST(XmlDoc, CommentsSurviveASave) {
  pugi::xml_document doc;
  std::string err;
  ASSERT_TRUE(xml::LoadFromString(doc, "<R><!-- site B --><A>1</A></R>", err));
  // Comments in the loaded text are kept through the save.
  EXPECT_NE(xml::SaveToString(doc).find("<!-- site B -->"), std::string::npos);
}

}  // namespace
}  // namespace quorin

namespace quorin {
namespace {

TEST(XmlDoc, BlankValuesSurviveAndLayoutDoesNot) {
  pugi::xml_document doc;
  std::string err;
  ASSERT_TRUE(xml::LoadFromString(doc, "<R>\r\n  <Sep> </Sep>\r\n  <A>x</A>\r\n</R>", err));
  // A value of one blank is data and is kept. The CRLFs and indents between elements are layout
  // and are rewritten on save, so a reload and a save give the same bytes.
  EXPECT_EQ(xml::ReadText(doc.document_element(), "Sep", "?"), " ");
  const std::string saved = xml::SaveToString(doc);
  pugi::xml_document back;
  ASSERT_TRUE(xml::LoadFromString(back, saved, err));
  EXPECT_EQ(xml::SaveToString(back), saved);
}

TEST(XmlDoc, BlanksOfAnElementThatGetsChildrenAreLayout) {
  // A hand-made file with an empty root: the settings are added to it.
  pugi::xml_document doc;
  std::string err;
  ASSERT_TRUE(
      xml::LoadFromString(doc, "<QuorinRoot>\r\n  <Logo>\r\n  </Logo>\r\n</QuorinRoot>", err));
  pugi::xml_node root = doc.document_element();
  // Once Logo gets a child, the blank text inside it counts as layout, and the save indents the
  // new child two spaces deeper. New elements such as Serial and DatFile are appended after Logo
  // in the order they were added.
  xml::ChildOrAdd(root, "Serial");
  xml::SetChildText(xml::Child(root, "Logo"), "PrintFooter1", "x");
  xml::AddInt(xml::ChildOrAdd(root, "DatFile"), "RecordSize", 140);
  const std::string saved = xml::SaveToString(doc);
  EXPECT_EQ(saved,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<QuorinRoot>\r\n  <Logo>\r\n"
            "    <PrintFooter1>x</PrintFooter1>\r\n  </Logo>\r\n  <Serial />\r\n  <DatFile>\r\n"
            "    <RecordSize>140</RecordSize>\r\n  </DatFile>\r\n</QuorinRoot>\r\n");
  pugi::xml_document back;
  ASSERT_TRUE(xml::LoadFromString(back, saved, err)) << err;
  EXPECT_EQ(xml::SaveToString(back), saved);
}

TEST(XmlDoc, LineBreaksInsideValuesReadBackAsWritten) {
  pugi::xml_document doc;
  pugi::xml_node r = doc.append_child("R");
  for (const char* value : {"a\r\nb", "a\rb", "a\nb", "\r\n", "x\r\n\r\ny\n"})
    xml::AddText(r, "T", value);
  const std::string saved = xml::SaveToString(doc);
  // A CR in a value is written as &#13;, and an LF is written as the file's CRLF line end, which
  // reading turns back into LF. That way all five values come back exactly, including a lone CR
  // and doubled CRLFs.
  EXPECT_NE(saved.find("<T>a&#13;\r\nb</T>"), std::string::npos) << saved;
  pugi::xml_document back;
  std::string err;
  ASSERT_TRUE(xml::LoadFromString(back, saved, err)) << err;
  std::vector<std::string> values;
  for (pugi::xml_node t : back.document_element().children("T")) values.push_back(xml::NodeText(t));
  EXPECT_EQ(values, (std::vector<std::string>{"a\r\nb", "a\rb", "a\nb", "\r\n", "x\r\n\r\ny\n"}));
  EXPECT_EQ(xml::SaveToString(back), saved);
}

TEST(XmlDoc, DeepNestingIsRefused) {
  std::string deep;
  for (int i = 0; i < 150; ++i) deep += "<a>";
  for (int i = 0; i < 150; ++i) deep += "</a>";
  pugi::xml_document doc;
  std::string err;
  // A document 150 elements deep is refused at load with an error mentioning the nesting.
  EXPECT_FALSE(xml::LoadFromString(doc, deep, err));
  EXPECT_NE(err.find("nested deeper"), std::string::npos);
}

}  // namespace
}  // namespace quorin

namespace quorin {
namespace {

TEST(XmlDoc, SavedFileAlwaysDeclaresTheUtf8ItHolds) {
  // A document that came in as Latin-1 is written as UTF-8; keeping its
  // declaration would make the next load read "café" as "cafÃ©".
  pugi::xml_document doc;
  std::string err;
  ASSERT_TRUE(xml::LoadFromString(
      doc, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<R><T>caf\xE9</T></R>", err))
      << err;
  // The Latin-1 byte E9 is read as é and handed out as 0xE9. The save writes it as C3 A9 under a
  // UTF-8 declaration, and the reload gives 0xE9 again.
  ASSERT_EQ(xml::ReadText(doc.document_element(), "T", ""), "caf\xE9");
  const std::string saved = xml::SaveToString(doc);
  EXPECT_EQ(
      saved,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<R>\r\n  <T>caf\xC3\xA9</T>\r\n</R>\r\n");
  pugi::xml_document back;
  ASSERT_TRUE(xml::LoadFromString(back, saved, err)) << err;
  EXPECT_EQ(xml::ReadText(back.document_element(), "T", ""), "caf\xE9");
}

// A document declared as Windows-1252 is read as such: its texts mean what
// they say, also where they must (what a rule searches for), and the save
// holds them as UTF-8.
TEST(XmlDoc, Windows1252DocumentsReadAsTheirDeclarationSays) {
  // Each of the three names is accepted. In this code page 0x80 is the euro sign, saved as E2 82
  // AC, and the strict read accepts both characters because each fits.
  for (const char* name : {"windows-1252", "Windows-1252", "cp1252"}) {
    SCOPED_TRACE(name);
    pugi::xml_document doc;
    std::string err;
    ASSERT_TRUE(xml::LoadFromString(doc,
                                    std::string("<?xml version=\"1.0\" encoding=\"") + name +
                                        "\"?>\r\n<R><T>caf\xE9 \x80</T></R>",
                                    err))
        << err;
    std::string text, why;
    EXPECT_TRUE(xml::ReadStrictText(doc.document_element(), "T", text, why)) << why;
    EXPECT_EQ(text, "caf\xE9 \x80");
    EXPECT_EQ(xml::SaveToString(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<R>\r\n  "
                                      "<T>caf\xC3\xA9 \xE2\x82\xAC</T>\r\n</R>\r\n");
  }
  // A byte order mark says UTF-8, whatever the declaration names.
  pugi::xml_document doc;
  std::string err;
  ASSERT_TRUE(xml::LoadFromString(
      doc, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><R><T>\xC3\xA9</T></R>",
      err))
      << err;
  // C3 A9 therefore becomes the single byte 0xE9 rather than two code page characters.
  EXPECT_EQ(xml::ReadText(doc.document_element(), "T", ""), "\xE9");
}

}  // namespace
}  // namespace quorin
