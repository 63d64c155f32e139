// Mouse input as the window system delivers it, for faults that live in the
// event path (a handler that frees the widget under its own event).
// Programs that include this link Qt6::Test.
//
// Thread: the test's main thread only.
#pragma once

#include <QAbstractItemView>
#include <QPointer>
#include <QTest>

namespace quorin::testing {

// A user's double click at a point of the widget: press and release, then
// the double click and its release. Nothing more reaches a widget that one
// of the events freed.
inline void DoubleClickAt(QWidget* widget, QPoint at) {
  const QPointer<QWidget> alive(widget);
  QTest::mouseClick(widget, Qt::LeftButton, {}, at);
  if (alive) QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
  if (alive) QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// The same on the cell of an item view, scrolled into sight first.
inline void DoubleClickCell(QAbstractItemView* view, const QModelIndex& cell) {
  view->scrollTo(cell);
  DoubleClickAt(view->viewport(), view->visualRect(cell).center());
}

}  // namespace quorin::testing
