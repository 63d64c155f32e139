// Draws the tail of a list of text lines into a widget: as many rows as fit,
// the last line at the bottom, top-down from x 0. Used by the trace and
// result-log windows. User-interface thread only.
#pragma once

#include <QFont>
#include <string>
#include <vector>

class QPainter;
class QWidget;

namespace quorin {

class TStringPainter {
 public:
  explicit TStringPainter(QFont font) : font_(std::move(font)) {}

  // Row height: the text height of "X", "å" and "g" in the font.
  int RowHeight() const;
  // Rows of the given pixel height.
  int Rows(int height) const;
  // Paints the last lines that fit into the widget (the caller holds any
  // lock that guards lines); a failure while painting is swallowed.
  void Paint(QPainter& canvas, const QWidget& box, const std::vector<std::string>& lines) const;

 private:
  QFont font_;
};

}  // namespace quorin
