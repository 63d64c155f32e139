// The check of every window of a program on the smallest screen the
// programs are made for, 1024 x 768: the window at its default size lies on
// the screen, no text of it is cut off (on every page of its tab widgets:
// labels, buttons, group titles, tabs, list rows, column titles, table
// cells and the texts of edits), every item of a tool bar shows on the bar,
// and no label shows an "&" that was meant as a shortcut.
//
// Thread: the test's main thread only.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QWidget>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"

namespace quorin::testing {

inline constexpr int kSmallScreenWidth = 1024;
inline constexpr int kSmallScreenHeight = 768;

// The test program's application, made on first use with one offscreen
// screen of 1024 x 768 (the platform's own is larger). App is QApplication
// or the program's own application class.
template <class App = QApplication>
App& SmallScreenApp() {
  if (!QCoreApplication::instance()) {
    static TempDir dir;
    const std::string config = dir.File("screen.json");
    WriteFile(config, "{\"screens\": [{\"name\": \"small\", \"x\": 0, \"y\": 0, \"width\": " +
                          std::to_string(kSmallScreenWidth) +
                          ", \"height\": " + std::to_string(kSmallScreenHeight) + "}]}");
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
  }
  return TestApp<App>();
}

// The class of a widget as the program names it, for messages.
inline std::string WindowClass(const QWidget& w) {
  const std::string mangled = typeid(w).name();
  // "N6quorin9TMainFormE" -> "TMainForm"; Qt's own classes by their meta-object.
  const std::size_t at = mangled.find("quorin");
  if (at == std::string::npos) return w.metaObject()->className();
  std::size_t p = at + 6;
  std::string name;
  while (p < mangled.size() && std::isdigit(static_cast<unsigned char>(mangled[p]))) {
    std::size_t len = 0;
    while (p < mangled.size() && std::isdigit(static_cast<unsigned char>(mangled[p])))
      len = len * 10 + static_cast<std::size_t>(mangled[p++] - '0');
    name = mangled.substr(p, len);
    p += len;
  }
  return name;
}

// Whether the window is one of the program's own (not a Qt dialog).
inline bool IsProgramWindow(const QWidget& w) {
  return std::string(typeid(w).name()).find("quorin") != std::string::npos;
}

// An "&" before a letter or digit: a shortcut mark, which only buttons,
// group titles, tabs, menus and labels with a buddy take as one.
inline bool HasShortcutMark(const QString& text) {
  for (int i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    if (text[i + 1].isLetterOrNumber()) return true;
  }
  return false;
}

// The texts of the window's shown widgets that do not show whole, each as
// "<what> <class> <object>: <text> (<why>)".
inline void CollectCutTexts(QWidget& window, std::set<std::string>& problems) {
  const auto report = [&](const char* what, const QWidget* w, const QString& text,
                          const std::string& why) {
    problems.insert(std::string(what) + " " + WindowClass(*w) + " " +
                    w->objectName().toStdString() + ": " + text.toStdString() +
                    (why.empty() ? "" : " (" + why + ")"));
  };
  const auto narrow = [](int have, int need) {
    return std::to_string(have) + " < " + std::to_string(need);
  };
  // Clipped by the window, a parent or a sibling over it.
  const auto clipped = [](const QWidget* w) { return w->visibleRegion() != QRegion(w->rect()); };
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible() || w->window() != &window) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      const QString text = label->text();
      if (text.isEmpty() || !label->pixmap().isNull()) continue;
      if (label->wordWrap()) {
        if (label->height() < label->heightForWidth(label->width()))
          report("cut", label, text,
                 "height " + narrow(label->height(), label->heightForWidth(label->width())));
      } else if (label->width() < label->sizeHint().width()) {
        report("cut", label, text, "width " + narrow(label->width(), label->sizeHint().width()));
      } else if (label->height() < label->sizeHint().height()) {
        report("cut", label, text, "height " + narrow(label->height(), label->sizeHint().height()));
      }
      if (clipped(label)) report("cut", label, text, "clipped");
      const bool rich = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
      if (!label->buddy() && !rich && HasShortcutMark(text)) report("shows &", label, text, "");
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      const QString text = button->text();
      if (text.isEmpty()) continue;
      const QSize need = button->sizeHint();
      if (button->width() < need.width())
        report("cut", button, text, "width " + narrow(button->width(), need.width()));
      else if (button->height() < need.height())
        report("cut", button, text, "height " + narrow(button->height(), need.height()));
      if (clipped(button)) report("cut", button, text, "clipped");
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      QString title = group->title();
      title.remove('&');
      const int need = group->fontMetrics().horizontalAdvance(title) + 16;
      if (group->width() < need)
        report("cut", group, group->title(), "width " + narrow(group->width(), need));
      // The title lies along the top edge.
      if (!group->visibleRegion().contains(QRect(0, 0, std::min(need, group->width()), 4)))
        report("cut", group, group->title(), "clipped");
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) {
        QString text = tabs->tabText(i);
        text.remove('&');
        const QRect r = tabs->tabRect(i);
        const int need = tabs->fontMetrics().horizontalAdvance(text) + 1;
        if (r.width() < need)
          report("cut", tabs, tabs->tabText(i), "width " + narrow(r.width(), need));
        if (!tabs->rect().contains(r) || !tabs->visibleRegion().contains(r))
          report("cut", tabs, tabs->tabText(i), "clipped");
      }
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
      for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        const QRect r = list->visualItemRect(item);
        const int icon = item->icon().isNull() ? 0 : list->iconSize().width();
        const int text = list->fontMetrics().horizontalAdvance(item->text());
        const int need = list->viewMode() == QListView::IconMode ? text : icon + text;
        if (r.width() < need) report("cut", list, item->text(), "width " + narrow(r.width(), need));
        // Rows scrolled out below or above are not cut; beyond the sides they are.
        if (r.left() < 0 || r.right() >= list->viewport()->width())
          report("cut", list, item->text(), "beyond the side");
      }
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      // Fields of a fixed form (numbers, choices, masked or validated
      // entries) show their text whole; a free text, a path say, scrolls.
      const QWidget* owner = edit->parentWidget();
      const bool fixedForm = qobject_cast<const QAbstractSpinBox*>(owner) ||
                             qobject_cast<const QComboBox*>(owner) || edit->validator() ||
                             !edit->inputMask().isEmpty();
      const QString text = edit->displayText();
      if (text.isEmpty() || !fixedForm) continue;
      // The text area as the edit lays it out: inside its frame, its text
      // margins and the two pixels it keeps on either side.
      QStyleOptionFrame frame;
      frame.initFrom(edit);
      frame.rect = edit->rect();
      frame.lineWidth = edit->hasFrame()
                            ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, edit)
                            : 0;
      const QMargins margins = edit->textMargins();
      const int have =
          edit->style()->subElementRect(QStyle::SE_LineEditContents, &frame, edit).width() -
          margins.left() - margins.right() - 4;
      const int need = edit->fontMetrics().horizontalAdvance(text);
      if (have < need) report("cut", edit, text, "width " + narrow(have, need));
      if (clipped(edit)) report("cut", edit, text, "clipped");
    } else if (auto* bar = qobject_cast<QToolBar*>(w)) {
      // An item the bar has no room for goes behind its extension button.
      for (QAction* action : bar->actions()) {
        if (!action->isVisible() || action->isSeparator()) continue;
        QWidget* item = bar->widgetForAction(action);
        QString text = action->text();
        if (item && item->objectName().size() && text.isEmpty()) text = item->objectName();
        if (!item || !item->isVisible() || !bar->rect().contains(item->geometry()) || clipped(item))
          report("cut", bar, text, "not on the bar");
      }
    } else if (auto* table = qobject_cast<QTableView*>(w)) {
      // The cells of the rows and columns shown, each text whole in its
      // cell (the view draws a margin on either side of it).
      const QAbstractItemModel* model = table->model();
      if (!model) continue;
      const int margin =
          2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
      for (int r = 0; r < model->rowCount(table->rootIndex()); ++r) {
        if (table->isRowHidden(r)) continue;
        for (int c = 0; c < model->columnCount(table->rootIndex()); ++c) {
          if (table->isColumnHidden(c)) continue;
          const QModelIndex index = model->index(r, c, table->rootIndex());
          const QString text = model->data(index, Qt::DisplayRole).toString();
          if (text.isEmpty()) continue;
          const QVariant font = model->data(index, Qt::FontRole);
          const QFontMetrics fm(font.isValid() ? font.value<QFont>() : table->font());
          // A view that wraps shows a long text on more lines of a higher row.
          const int width = table->columnWidth(c);
          const int flags = Qt::AlignLeft | (table->wordWrap() ? Qt::TextWordWrap : 0);
          const QRect need =
              fm.boundingRect(QRect(0, 0, std::max(1, width - margin), 1 << 20), flags, text);
          if (width < need.width() + margin)
            report("cut", table, text, "width " + narrow(width, need.width() + margin));
          else if (table->rowHeight(r) < need.height())
            report("cut", table, text, "height " + narrow(table->rowHeight(r), need.height()));
        }
      }
    } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
      if (header->orientation() != Qt::Horizontal || !header->model()) continue;
      const auto* view = qobject_cast<QAbstractItemView*>(header->parentWidget());
      for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c)) continue;
        const QString title = header->model()->headerData(c, Qt::Horizontal).toString();
        if (title.isEmpty()) continue;
        const int need = header->fontMetrics().horizontalAdvance(title) + 4;
        if (header->sectionSize(c) < need)
          report("cut", header, title, "width " + narrow(header->sectionSize(c), need));
        const int right = header->sectionViewportPosition(c) + header->sectionSize(c);
        if (view && right > view->viewport()->width() + 1)
          report("cut", header, title, "beyond the side");
        if (HasShortcutMark(title)) report("shows &", header, title, "");
      }
    }
  }
}

// What is wrong with the window at its present size, looked at on every
// page of its tab widgets (each left as it was); empty when nothing is.
inline std::vector<std::string> WindowProblems(QWidget& window) {
  std::set<std::string> problems;
  if (!window.isVisible()) window.show();
  QCoreApplication::processEvents();
  // Where the window lies is looked at on the small screen only (a test
  // program whose application another test made has the platform's).
  const QRect small(0, 0, kSmallScreenWidth, kSmallScreenHeight);
  const bool onSmall = window.screen() && window.screen()->availableGeometry() == small;
  const QRect frame = window.frameGeometry();
  if (frame.width() > small.width() || frame.height() > small.height() ||
      (onSmall && !small.contains(frame)))
    problems.insert("off the screen: " + std::to_string(frame.width()) + "x" +
                    std::to_string(frame.height()) + " at " + std::to_string(frame.x()) + "," +
                    std::to_string(frame.y()));
  CollectCutTexts(window, problems);
  for (QTabWidget* tabs : window.findChildren<QTabWidget*>()) {
    if (!tabs->isVisible()) continue;
    const int shown = tabs->currentIndex();
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      QCoreApplication::processEvents();
      CollectCutTexts(window, problems);
    }
    tabs->setCurrentIndex(shown);
  }
  QCoreApplication::processEvents();
  return {problems.begin(), problems.end()};
}

// Runs open, which shows a modal dialog and waits for it, and checks the
// dialog it shows (handed back through shown, which is cleared when open
// frees it); the dialog is then rejected. When none came within the
// time-out, "no modal dialog" is the problem.
inline std::vector<std::string> ModalWindowProblems(const std::function<void()>& open,
                                                    QPointer<QWidget>* shown = nullptr) {
  std::vector<std::string> problems = {"no modal dialog"};
  QTimer poll;
  poll.setInterval(20);
  const auto started = std::chrono::steady_clock::now();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) poll.stop();
      return;
    }
    poll.stop();
    if (shown) *shown = modal;
    problems = WindowProblems(*modal);
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  });
  poll.start();
  open();
  poll.stop();
  return problems;
}

}  // namespace quorin::testing
