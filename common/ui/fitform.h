// Keeping a window on the screen after sizes and places were saved on
// another display. User-interface thread only.
#pragma once

#include <QRect>

class QWidget;

namespace quorin {

// A window narrower or lower than 10 pixels becomes 100; a window that lies
// left of or above the screen, or beyond its width or height, moves to 0.
void FitFormToScreen(QWidget& form, const QRect& screen);
// The same against the screen the window is on.
void FitFormToScreen(QWidget& form);

}  // namespace quorin
