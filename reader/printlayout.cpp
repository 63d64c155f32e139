/*
 * Derives where a printed page's header, rules, body lines and footer lines go, from the page size
 * and two text heights. ComputePageLayout fills the fields, which the position methods then add
 * up.
 */
#include "reader/printlayout.h"

#include <algorithm>
#include <cmath>

namespace quorin {

namespace {
constexpr int kRuleWidth = 3;
}

int PerMille(int value, int perMille) {
  return static_cast<int>(std::nearbyint(static_cast<double>(value) * perMille / 1000.0));
}

TPageLayout ComputePageLayout(int width, int height, int headerHeight, int lineHeight) {
  TPageLayout l;
  l.Left = PerMille(width, 85);
  l.Right = PerMille(width, 25);
  l.Top = PerMille(height, 30);
  l.Bottom = PerMille(height, 20);
  l.GapBelowHeader = l.GapAboveFooter = PerMille(height, 5);
  l.HeaderHeight = headerHeight;
  l.LineHeight = lineHeight;
  // Example: lineHeight 100 adds 2.5, which rounds half to even to 2, so the pitch is 102.
  l.Pitch = std::max(1, lineHeight + PerMille(lineHeight, 25));
  l.FooterBlock = 3 * l.Pitch;
  const int body = height - l.Top - l.HeaderHeight - l.GapBelowHeader - 2 * kRuleWidth -
                   l.GapAboveFooter - l.FooterBlock - l.Bottom;
  // The body is what the margins, header, gaps, two 3-pixel rules and the footer block leave over;
  // a body that is negative or too small still gives one line.
  l.LinesPerPage = std::max(1, body / l.Pitch);
  return l;
}

int TPageLayout::Pages(int64_t lines) const {
  return static_cast<int>((lines + LinesPerPage - 1) / LinesPerPage);
}

int TPageLayout::BodyLineY(int k) const {
  return Top + HeaderHeight + GapBelowHeader + kRuleWidth + GapAboveFooter + k * Pitch;
}

int TPageLayout::HeaderRuleY() const {
  return Top + HeaderHeight + GapBelowHeader;
}

int TPageLayout::FooterRuleY(int pageHeight) const {
  return pageHeight - Bottom - FooterBlock - GapAboveFooter - kRuleWidth;
}

int TPageLayout::FooterY(int pageHeight, int footer) const {
  return pageHeight - Bottom - FooterBlock + footer * Pitch;
}

}  // namespace quorin
