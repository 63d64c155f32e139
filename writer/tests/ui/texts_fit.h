// Screenshot check of a window at the size it shows itself at: every label,
// button, check box, group title and list row shows its whole text inside
// the window, and each label's text is painted in the window's picture.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QWidget>

namespace quorin::testing {

inline QString ShownText(QString text) {
  return text.remove(QLatin1Char('&'));
}

inline void ExpectTextsFit(QWidget& window) {
  QApplication::processEvents();
  const QImage shot = window.grab().toImage();
  const QRect inside = window.rect();
  auto within = [&window, &inside](const QWidget* w) {
    const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
    return inside.contains(r);
  };
  for (const QLabel* l : window.findChildren<QLabel*>()) {
    if (!l->isVisible() || l->text().isEmpty()) continue;
    const QFontMetrics fm(l->font());
    const QRect room = l->contentsRect();
    if (l->wordWrap())
      EXPECT_LE(l->heightForWidth(room.width()), room.height()) << l->text().toStdString();
    else
      EXPECT_LE(fm.horizontalAdvance(ShownText(l->text())), room.width())
          << l->text().toStdString();
    EXPECT_TRUE(within(l)) << l->text().toStdString();
    // The text is in the picture: the label's area is not one colour.
    const QRect r(l->mapTo(&window, QPoint(0, 0)), l->size());
    const QRgb first = shot.pixel(r.topLeft());
    bool painted = false;
    for (int y = r.top(); y <= r.bottom() && !painted; ++y)
      for (int x = r.left(); x <= r.right() && !painted; ++x) painted = shot.pixel(x, y) != first;
    EXPECT_TRUE(painted) << l->text().toStdString();
  }
  for (const QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
    if (!b->isVisible() || b->text().isEmpty()) continue;
    EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    EXPECT_GE(b->height(), b->sizeHint().height()) << b->text().toStdString();
    EXPECT_TRUE(within(b)) << b->text().toStdString();
  }
  for (const QGroupBox* g : window.findChildren<QGroupBox*>()) {
    if (!g->isVisible()) continue;
    EXPECT_GE(g->width(), g->minimumSizeHint().width()) << g->title().toStdString();
    EXPECT_TRUE(within(g)) << g->title().toStdString();
  }
  for (const QListWidget* list : window.findChildren<QListWidget*>()) {
    if (!list->isVisible()) continue;
    for (int i = 0; i < list->count(); ++i) {
      const QListWidgetItem* item = list->item(i);
      const int need = list->fontMetrics().horizontalAdvance(item->text()) +
                       list->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8;
      EXPECT_LE(need, list->viewport()->width()) << item->text().toStdString();
    }
  }
}

}  // namespace quorin::testing
