/*
 * Paints the tail of a line list top-down, one row per line, with as many rows as the widget's
 * height holds.
 */
#include "common/ui/stringpainter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>
#include <algorithm>

#include "common/ui/linepaint.h"

namespace quorin {

int TStringPainter::RowHeight() const {
  // The height is at least 1, so Rows never divides by zero.
  return std::max(1, QFontMetrics(font_).boundingRect(LineToQString("X\xE5g")).height());
}

int TStringPainter::Rows(int height) const {
  return height / RowHeight();
}

void TStringPainter::Paint(QPainter& canvas, const QWidget& box,
                           const std::vector<std::string>& lines) const {
  try {
    canvas.setFont(font_);
    const int rowHeight = RowHeight();
    const int rows = Rows(box.height());
    const int ascent = QFontMetrics(font_).ascent();
    const size_t first = lines.size() > static_cast<size_t>(rows) ? lines.size() - rows : 0;
    int y = 0;
    for (size_t i = first; i < lines.size(); ++i, y += rowHeight)
      canvas.drawText(0, y + ascent, LineToQString(lines[i]));
  } catch (...) {
    // A line that cannot be drawn must not take the window down.
  }
}

}  // namespace quorin
