/*
 * Tests the Line extractor window's rows, wheel scrolling and Clear button against a real
 * database, and checks that the Replace LX window commits its edit with Ok and closes.
 */
#include "writer/lx/ui/lxform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include "common/testsupport/qt_test_app.h"
#include "writer/filters/filterarr.h"
#include "writer/lx/filter/lxfilter.h"

namespace quorin {
namespace {

class LxWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::TestApp<QApplication>(); }
  // Tall enough that more than five rows fit, as the test asserts, so scrolling and page steps are
  // active.
  LxWindow() { form_.resize(400, 13 * 20); }

  // A vertical angle delta of -120 is one notch towards the user, which scrolls down.
  void Wheel(int delta) {
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&form_, &e);
  }

  // Declared before form_, so the form is destroyed first and clears OnChange while the database
  // still exists.
  TLXDatabase db_;
  TLxForm form_{db_};
};

TEST_F(LxWindow, ShowsKeyEqualsValueFromTheScrollPosition) {
  form_.show();
  for (int i = 0; i < 40; ++i) db_.StoreValue("K" + std::to_string(i), "v" + std::to_string(i));
  // Forty keys, more than five, make the maximum 40.
  EXPECT_EQ(form_.VertScrollBar->maximum(), 40);
  ASSERT_GT(form_.Rows(), 5);
  std::vector<std::string> rows = form_.VisibleRows();
  ASSERT_EQ(rows.size(), static_cast<size_t>(form_.Rows()));
  EXPECT_EQ(rows[0], "K0 = v0");
  EXPECT_EQ(form_.VertScrollBar->pageStep(), form_.Rows());

  // One notch moves the value from 0 to 3, so the first row shows K3.
  Wheel(-120);  // towards the user: down
  EXPECT_EQ(form_.VisibleRows()[0], "K3 = v3");
  Wheel(120);
  // 3 minus 6 clamps to 0.
  Wheel(120);
  EXPECT_EQ(form_.VertScrollBar->value(), 0);
  // Twenty notches would reach 60 and are capped at 40, where no key is left to show.
  for (int i = 0; i < 20; ++i) Wheel(-120);
  EXPECT_EQ(form_.VertScrollBar->value(), 40);  // capped at the number of keys
  EXPECT_TRUE(form_.VisibleRows().empty());

  form_.ClearButton->click();
  EXPECT_EQ(db_.Count(), 0u);
  EXPECT_TRUE(form_.VisibleRows().empty());
  // Clearing empties the rows but leaves the scroll range as it was.
  EXPECT_EQ(form_.VertScrollBar->maximum(), 40);  // the scroll bars keep their settings
}

TEST_F(LxWindow, ReplaceLXWindowCommitsWithOk) {
  TFilterRegistry registry;
  registry.RegisterAllFilters();
  std::string err;
  ASSERT_TRUE(PlugLXFilterClasses(registry, db_, err)) << err;
  ASSERT_TRUE(PlugReplaceLXWindow(registry, err)) << err;
  int commits = 0;
  // Counts commits, so Ok is seen to commit exactly once.
  registry.OnCommitEdit = [&](TFilter&) { ++commits; };
  std::unique_ptr<TFilter> made = registry.CreateFilterByName("Replace LX");
  ASSERT_TRUE(made);
  TFilter& job = *made;
  job.Edit();
  ASSERT_NE(job.Window(), nullptr);
  auto* form = dynamic_cast<QWidget*>(job.Window());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Replace LX");
  form->findChild<QPushButton*>("OkButton")->click();
  EXPECT_EQ(commits, 1);
  EXPECT_FALSE(job.Editing);
  EXPECT_EQ(job.Window(), nullptr);
  // Frees the window that Ok let go.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace quorin
