// The screenshot check of a window at its present size: the window grabs
// whole, and no text of it is cut off (every label, button, group title,
// read-only memo and grid column title shows whole inside the window).
//
// Thread: the test's main thread only.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableWidget>

namespace quorin::testing {

// Every text of the window shows whole at the window's present size.
inline void ExpectNoTextCutOff(QWidget& window) {
  window.show();
  QCoreApplication::processEvents();
  const QImage shot = window.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), window.size() * window.devicePixelRatio());
  const QRect inside = window.rect();
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    const QRect at(w->mapTo(&window, QPoint(0, 0)), w->size());
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (text.isEmpty()) continue;
    SCOPED_TRACE(text.toStdString());
    EXPECT_TRUE(inside.contains(at)) << "outside the window";
    EXPECT_GE(w->width(), w->sizeHint().width()) << "narrower than its text";
    EXPECT_GE(w->height(), w->sizeHint().height() - 2) << "lower than its text";
  }
  for (auto* box : window.findChildren<QGroupBox*>()) {
    if (!box->isVisible()) continue;  // on a page not shown, say
    SCOPED_TRACE(box->title().toStdString());
    EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->title()) + 8);
  }
  for (auto* memo : window.findChildren<QPlainTextEdit*>()) {
    // The whole text shows without scrolling.
    EXPECT_EQ(memo->verticalScrollBar()->maximum(), 0) << memo->objectName().toStdString();
  }
  for (auto* grid : window.findChildren<QTableWidget*>()) {
    const QHeaderView* h = grid->horizontalHeader();
    for (int c = 0; c < grid->columnCount(); ++c) {
      const QString title = grid->horizontalHeaderItem(c)->text();
      EXPECT_GE(h->sectionSize(c), h->fontMetrics().horizontalAdvance(title) + 4)
          << title.toStdString();
      EXPECT_LE(h->sectionPosition(c) + h->sectionSize(c), grid->viewport()->width() + 1)
          << title.toStdString();
    }
  }
}

}  // namespace quorin::testing
