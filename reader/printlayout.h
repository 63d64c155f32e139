// The page layout of paged printing (the main window's page, search result
// lists): margins and gaps as per-mille of the page, a bold header line and
// three footer lines, body lines at a fixed pitch. Any thread; pure.
#pragma once

#include <cstdint>

namespace quorin {

// v * perMille / 1000 rounded to the nearest integer, halves to even.
int PerMille(int value, int perMille);

struct TPageLayout {
  int Left = 0, Right = 0, Top = 0, Bottom = 0;
  int GapBelowHeader = 0, GapAboveFooter = 0;
  int HeaderHeight = 0, LineHeight = 0, Pitch = 0, FooterBlock = 0;
  // Body lines per page: at least 1, however small the page or large the
  // font, so a print always ends.
  int LinesPerPage = 1;

  int Pages(int64_t lines) const;
  // Top of the body line k (from 0) on a page.
  int BodyLineY(int k) const;
  int HeaderRuleY() const;
  int FooterRuleY(int pageHeight) const;
  int FooterY(int pageHeight, int footer) const;  // footer 0..2
};

// Layout of a page width x height (printer pixels) with the text heights of
// the bold header and the regular body lines.
TPageLayout ComputePageLayout(int width, int height, int headerHeight, int lineHeight);

}  // namespace quorin
