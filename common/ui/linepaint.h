// Painting the lines of a terminal-like list (writer screen, reader views):
// colours by colour group, blinking lines hidden for part of a second.
// User-interface thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <cstdint>
#include <string_view>

#include "common/colors.h"

class QPainter;

namespace quorin {

inline constexpr bool kBlinkEnabled = true;

// Grey and silver of highlighted and selected rows, in the platform colour order.
inline constexpr TColor kHighlightBackColor = 0x00808080;
inline constexpr TColor kSelectedBackColor = 0x00C0C0C0;
inline constexpr TColor kHighlightFontColor = 0x0000FFFF;

// False only for a blinking line while the blink phase is the hidden one.
bool LineBlinkVisible(uint8_t blink, bool blinkPhase);

// Platform colour value (red in the low byte) to a Qt colour.
QColor ToQColor(TColor color);

// Windows-1252 line text for display; control codes 0..31 as their pictures.
QString LineToQString(std::string_view text);

// The list font of both programs: Courier New, 13 pixels, a fixed-pitch
// stand-in where that face is missing.
QFont ListFont();

// Pixel height of one painted row: the height of the sample text in the font
// plus 4. The default sample is the writer's (codes 205, 88, 197, 103).
int ListRowHeight(const QFont& font, std::string_view sample = "\xCD\x58\xC5\x67");

// Paints one row: the strip (0, y)..(width, y + rowHeight - 1) in the row's
// background, the text at (x, y) clipped to it.
void PaintListLine(QPainter& canvas, const TColorTables& colors, int rowHeight, int x, int y,
                   bool selected, bool blinkVisible, bool highlight, TColor hiddenTextColor,
                   uint8_t colorNo, std::string_view text, int width);

}  // namespace quorin
