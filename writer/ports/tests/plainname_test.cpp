#include "writer/ports/plainname.h"

#include <gtest/gtest.h>

#include <string>

namespace quorin {
namespace {

TEST(PlainFileName, CutsToTheBoundWithoutAHiddenOrEmptyStemName) {
  struct Case {
    std::string name;
    std::size_t bound;
    std::string plain;
  };
  const Case cases[] = {
      {"report.doc", 120, "report.doc"},
      {"../a/b:c\\d.txt", 120, "_a_b_c_d.txt"},
      {" .hidden. ", 120, "hidden"},
      {"abcdefghij.doc", 8, "abcd.doc"},
      // A UTF-8 character goes whole: "é" is two bytes.
      {"ab\xC3\xA9z.doc", 7, "ab.doc"},
      // No character of the stem fits beside the extension: the extension goes.
      {"\xC3\xA9\xC3\xA9\xC3\xA9.docx", 6, "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"\xC3\xA9xyz.docx", 6, "\xC3\xA9xyz"},
      {"\xF0\x9F\x98\x80.txt", 3, ""},
      // Stray continuation bytes are no character to keep whole.
      {"\x80\x80\x80.dodoc", 8, "\x80\x80.dodoc"},
      {"\x80\x80\x80\x80\x80\x80\x80\x80.dodoc", 7, "\x80.dodoc"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainFileName(c.name, c.bound), c.plain) << c.name;
}

}  // namespace
}  // namespace quorin
