// The port windows at their default sizes: every text shows whole.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/window_check.h"
#include "platform/messagebox.h"
#include "writer/ports/ui/commsetupform.h"
#include "writer/ports/ui/seridialog.h"

namespace quorin {
namespace {

// The texts of the window's shown widgets that do not fit where they are
// drawn, or lie outside the window, each as "<object>: <text>".
std::vector<std::string> CutTexts(QWidget& window) {
  // Each cut text is recorded as "<object name>: <text>".
  std::vector<std::string> cut;
  // This is the window's own rectangle. Each widget is mapped into it, so a widget lying partly
  // outside the window counts as cut even when its text fits the widget.
  const QRect area = window.rect();
  // Records the text when the fit test failed, or when the widget's rectangle, moved to its
  // position within the window, is not wholly inside the window.
  const auto check = [&](QWidget* w, const QString& text, bool fits) {
    const QRect inWindow(w->mapTo(&window, QPoint(0, 0)), w->size());
    if (!fits || !area.contains(inWindow))
      cut.push_back(w->objectName().toStdString() + ": " + text.toStdString());
  };
  for (QWidget* w : window.findChildren<QWidget*>()) {
    // Widgets hidden relative to the window, such as those on tab pages not shown, are skipped, so
    // only what is on screen is judged.
    if (!w->isVisibleTo(&window)) continue;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty()) continue;
      // A wrapping label fits when its height reaches heightForWidth at its current width; a
      // single-line label must be at least its size hint in both width and height.
      const bool fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                          : label->width() >= label->sizeHint().width() &&
                                                label->height() >= label->sizeHint().height();
      check(w, label->text(), fits);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (button->text().isEmpty()) continue;
      check(w, button->text(),
            button->width() >= button->sizeHint().width() &&
                button->height() >= button->sizeHint().height());
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      // A group title fits when the box is at least the title's advance plus a 16-pixel allowance.
      check(w, group->title(),
            group->width() >= group->fontMetrics().horizontalAdvance(group->title()) + 16);
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      // Each tab must lie inside the bar and be wider than its text with '&' removed, since a
      // mnemonic ampersand is not drawn.
      for (int i = 0; i < tabs->count(); ++i)
        check(w, tabs->tabText(i),
              tabs->rect().contains(tabs->tabRect(i)) &&
                  tabs->tabRect(i).width() >
                      tabs->fontMetrics().horizontalAdvance(tabs->tabText(i).remove('&')));
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
      for (int i = 0; i < list->count(); ++i) {
        const QRect r = list->visualItemRect(list->item(i));
        // An item fits when its rectangle holds the icon width plus the text advance and lies
        // inside the viewport, so items scrolled out of view also count as cut.
        check(w, list->item(i)->text(),
              r.width() >= list->iconSize().width() +
                               list->fontMetrics().horizontalAdvance(list->item(i)->text()) &&
                  list->viewport()->rect().contains(r));
      }
    }
  }
  return cut;
}

class PortWindows : public ::testing::Test {
 protected:
  // The application is set up once for the whole suite, before any window is built.
  static void SetUpTestSuite() { testing::SmallScreenApp(); }
};

// The communication setup window begun over one port of each type given;
// cancelled at the end.
struct CommSetupWith {
  explicit CommSetupWith(const std::vector<const char*>& types) {
    std::string ignored;
    for (const char* type : types)
      Manager.AddChannel({type, "P", "", "", "", "1", "", "", "", "", "", "", "", "", ""}, ignored);
    Services.Manager = &Manager;
    Services.Details = new TSerIDialogForm;
    Services.Messages = &Messages;
    Form = std::make_unique<TCommSetupForm>(Services);
    Form->Begin();
  }
  // Clicking Cancel ends the session the constructor began. Form is declared last, so it is
  // destroyed before the Services, Messages and Manager it refers to.
  ~CommSetupWith() { Form->CancelButton->click(); }

  // Manager is declared first so that it exists before Services points at it.
  TSerIManager Manager{TPortContext{}};
  TRecordingMessageBoxService Messages;
  TCommSetupServices Services;
  std::unique_ptr<TCommSetupForm> Form;
};

TEST_F(PortWindows, EveryPageOfThePortDialogShowsItsTextsWhole) {
  TSerIDialogForm dialog;
  dialog.show();
  // Events are processed after showing and after each page switch, so the layout settles before
  // the grab and the text check.
  QCoreApplication::processEvents();
  for (int page = 0; page < kPortTypeCount; ++page) {
    SCOPED_TRACE(PortPages()[static_cast<std::size_t>(page)].Keyword);
    dialog.SelectInterface(page);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.grab().toImage().isNull());
    EXPECT_EQ(CutTexts(dialog), std::vector<std::string>{});
  }
}

TEST_F(PortWindows, CommunicationSetupShowsItsTextsWhole) {
  CommSetupWith setup({"TCPSERVER", "FTPCLIENT", "TCPCLIENT", "SERIAL"});
  TCommSetupForm& form = *setup.Form;
  form.show();
  QCoreApplication::processEvents();
  for (int page = 0; page < kPortTypeCount; ++page) {
    SCOPED_TRACE(PortPages()[static_cast<std::size_t>(page)].Keyword);
    // Four ports are loaded, so the selected row cycles 0, 1, 2, 3, 0, …, while the details page
    // is forced to each page index, whatever the selected port's type.
    form.ListView->setCurrentRow(page % setup.Manager.Count());
    setup.Services.Details->PageControl->setCurrentIndex(page);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.grab().toImage().isNull());
    EXPECT_EQ(CutTexts(form), std::vector<std::string>{});
  }
  // On a 1024 x 768 screen, also at its smallest.
  EXPECT_EQ(testing::WindowProblems(form), std::vector<std::string>{});
  // The minimum size must fit the small screen, leaving 40 pixels of height for the title bar.
  EXPECT_LE(form.minimumSizeHint().width(), testing::kSmallScreenWidth);
  EXPECT_LE(form.minimumSizeHint().height(), testing::kSmallScreenHeight - 40)
      << "room for the title bar";
}

TEST_F(PortWindows, EveryPortTypeShowsItsIconAt32Pixels) {
  std::vector<const char*> types;
  for (const TPortPage& page : PortPages()) types.push_back(page.Keyword);
  // One port per page keyword, so the list must hold exactly kPortTypeCount items.
  CommSetupWith setup(types);
  ASSERT_EQ(setup.Form->ListView->count(), kPortTypeCount);
  for (int i = 0; i < kPortTypeCount; ++i) {
    const QListWidgetItem* item = setup.Form->ListView->item(i);
    SCOPED_TRACE(item->text().toStdString());
    // An actual size of 32 x 32 shows the icon is available at that size without being scaled
    // down; the pixmap must also come out exactly 32 x 32.
    EXPECT_EQ(item->icon().actualSize(QSize(32, 32)), QSize(32, 32));
    EXPECT_EQ(item->icon().pixmap(QSize(32, 32)).size(), QSize(32, 32));
  }
}

}  // namespace
}  // namespace quorin
