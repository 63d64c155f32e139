// Paged printing of text lines with a bold header, three footer lines and
// page numbers, on a Qt printer (a CUPS queue or a PDF file). User-interface
// thread only.
#pragma once

#include <string>
#include <vector>

#include "reader/printlayout.h"

class QPrinter;

namespace quorin {

inline constexpr const char* kPrintFooter1 = "Quorin reader";
inline constexpr const char* kPrintFooter2 = "";
inline constexpr const char* kPrintFooter3 = "";

struct TPagedPrint {
  std::string Title;
  std::string HeaderLeft;
  std::string HeaderCentre1;
  std::string HeaderCentre2;
  std::string PageText;  // empty: "Page <n> of <m>"
  std::string Footer1 = kPrintFooter1;
  std::string Footer2 = kPrintFooter2;
  std::string Footer3 = kPrintFooter3;
  std::vector<std::string> Lines;  // Windows-1252
};

// Prints the lines on a printer with the chosen one's settings; nothing when
// there are none. The font is made smaller (down to 6 points) until the
// widest line fits the page width; a line still too wide goes on in the
// next printed line, so no text is lost. False with the reason, naming the printer or file, when no
// printer is chosen or it refused the job or a page. The chosen printer is
// left as it was, so a failed job never spoils the next one.
bool PrintStringsPaged(QPrinter& chosen, const TPagedPrint& job, std::string& errorText);
// The layout a job of lines that fit at the full font size gets on that
// printer.
TPageLayout PageLayoutFor(QPrinter& printer);

}  // namespace quorin
