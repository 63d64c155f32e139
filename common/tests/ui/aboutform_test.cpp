/*
 * Checks the about box: its title, that label 7 keeps replacement text while label 6 does not, and
 * the version text after ShowAboutBox, which a zero-delay timer accepts so the modal call returns.
 */
#include "common/ui/aboutform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "common/testsupport/qt_test_app.h"

namespace quorin {
namespace {

TEST(AboutForm, ShowsVersionAndReplaceableLabels) {
  quorin::testing::TestApp<QApplication>();
  TAboutForm form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("About QUORIN"));
  form.SetLabelText(7, "Service: \xE5 tel 123");
  form.SetLabelText(6, "ignored");
  EXPECT_EQ(form.LabelText(7), "Service: \xE5 tel 123");
  EXPECT_EQ(form.LabelText(6), "");
  QTimer::singleShot(0, &form, &QDialog::accept);
  ShowAboutBox(form);
  EXPECT_EQ(form.VersionText(), QStringLiteral("6.99  Release  2013-03-14"));
}

}  // namespace
}  // namespace quorin
