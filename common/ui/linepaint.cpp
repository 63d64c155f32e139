/*
 * Converts Windows-1252 line bytes and platform colours for Qt, measures list rows, and paints one
 * row at a time through those conversions.
 */
#include "common/ui/linepaint.h"

#include <QFontMetrics>
#include <QPainter>

#include "common/text.h"

namespace quorin {

bool LineBlinkVisible(uint8_t blink, bool blinkPhase) {
  return !(blink != 0 && kBlinkEnabled && !blinkPhase);
}

QColor ToQColor(TColor color) {
  // Red comes from the low byte, green from the next and blue from the third; the top byte is
  // ignored.
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

QString LineToQString(std::string_view text) {
  QString s;
  s.reserve(static_cast<qsizetype>(text.size()));
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Control codes get their visible pictures, so each keeps a column.
    const char32_t u = b < 32 ? 0x2400 + b : Cp1252ToUnicode(b);
    // Windows-1252 lies within the basic plane.
    s.append(QChar(static_cast<char16_t>(u)));
  }
  return s;
}

QFont ListFont() {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(13);
  return font;
}

int ListRowHeight(const QFont& font, std::string_view sample) {
  const QFontMetrics fm(font);
  // The row height is the taller of the font's line height and the sample's bounding box, plus 4
  // pixels of spacing.
  return std::max(fm.height(), fm.boundingRect(LineToQString(sample)).height()) + 4;
}

void PaintListLine(QPainter& canvas, const TColorTables& colors, int rowHeight, int x, int y,
                   bool selected, bool blinkVisible, bool highlight, TColor hiddenTextColor,
                   uint8_t colorNo, std::string_view text, int width) {
  TColor back = colors.BackColors[colorNo];
  // Highlight outranks selection for the background.
  if (highlight)
    back = kHighlightBackColor;
  else if (selected)
    back = kSelectedBackColor;
  TColor fore = colors.FontColors[colorNo];
  // The hidden blink phase outranks highlight, so a highlighted blinking line still drops to
  // hiddenTextColor.
  if (!blinkVisible)
    fore = hiddenTextColor;
  else if (highlight)
    fore = kHighlightFontColor;

  // The strip always starts at x 0, so the whole row width is repainted even when the text is
  // indented by x.
  const QRect strip(0, y, width, rowHeight);
  canvas.fillRect(strip, ToQColor(back));
  if (text.empty()) return;
  canvas.save();
  canvas.setClipRect(strip);
  canvas.setPen(ToQColor(fore));
  // The baseline sits one ascent below y, so y is the top of the row; save and restore keep the
  // clip and pen from reaching later rows.
  canvas.drawText(x, y + canvas.fontMetrics().ascent(), LineToQString(text));
  canvas.restore();
}

}  // namespace quorin
