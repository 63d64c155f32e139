/*
 * Keeps a window reachable: a size below 10 pixels grows to 100, and a position off the screen's
 * extent resets to 0.
 */
#include "common/ui/fitform.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quorin {

void FitFormToScreen(QWidget& form, const QRect& screen) {
  // The width is fixed first, so the height check resizes with the corrected width.
  if (form.width() < 10) form.resize(100, form.height());
  if (form.height() < 10) form.resize(form.width(), 100);
  int left = form.x();
  int top = form.y();
  if (left + form.width() < 10) left = 0;
  if (left > screen.width()) left = 0;
  if (top + form.height() < 10) top = 0;
  if (top > screen.height()) top = 0;
  if (left != form.x() || top != form.y()) form.move(left, top);
}

void FitFormToScreen(QWidget& form) {
  const QScreen* screen = form.screen() ? form.screen() : QGuiApplication::primaryScreen();
  // Without any screen, a 1024 by 768 area is assumed.
  FitFormToScreen(form, screen ? screen->geometry() : QRect(0, 0, 1024, 768));
}

}  // namespace quorin
