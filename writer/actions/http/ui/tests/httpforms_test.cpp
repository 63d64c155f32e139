/*
 * Drives the two HTTP windows through their named child widgets under one QApplication for the
 * suite. The tests clear the log, and they fill, apply, cancel and accept the HTTP Post settings
 * form. Controls are found by object name, so renaming a widget in the form breaks these tests.
 */
#include "writer/actions/http/ui/httpforms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "common/testsupport/qt_test_app.h"
#include "writer/actions/http/httpposter.h"
#include "writer/actions/http/httppostjob.h"
#include "writer/filters/filterarr.h"

namespace quorin {
namespace {

class HttpWindows : public ::testing::Test {
 protected:
  // A single QApplication is made before any widget exists and serves every test in the suite.
  static void SetUpTestSuite() { testing::TestApp<QApplication>(); }
};

TEST_F(HttpWindows, LogClearsTheTrace) {
  THttpTrace trace;
  THttpDebugForm form(trace);
  form.show();
  trace.AddLine(">>>>>>>>>>>>>SEND:");
  // The repaint makes the log draw a trace with a line in it before Clear empties it.
  form.repaint();
  form.ClearButton->click();
  EXPECT_EQ(trace.Count(), 0u);
}

TEST_F(HttpWindows, HttpPostWindowFillsApplyOkAndCancel) {
  TFilterRegistry registry;
  registry.RegisterAllFilters();
  std::string err;
  ASSERT_TRUE(PlugHttpPostWindow(registry, err)) << err;
  THTTPPosterThread poster;
  TLXDatabase db;
  TPJHTTPPost job(poster, db);
  job.SetRegistry(&registry);
  job.Url = "http://127.0.0.1/a.cgi";
  job.HttpMethod = "get";
  job.Variables = {"a=1", "b=2"};
  job.Edit();
  auto* form = dynamic_cast<QWidget*>(job.Window());
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->findChild<QRadioButton*>("GetRadio")->isChecked());
  EXPECT_EQ(form->findChild<QPlainTextEdit*>("VariablesMemo")->toPlainText(), "a=1\nb=2\n");

  // The memo gets UTF-8 "ä" and blank lines. After Apply, "ä" is the single Cp1252 byte and the
  // blank lines are gone.
  form->findChild<QPlainTextEdit*>("VariablesMemo")->setPlainText("x=\xc3\xa4\n\n\ny=2");
  form->findChild<QRadioButton*>("PostRadio")->setChecked(true);
  form->findChild<QLineEdit*>("UserEdit")->setText("alice");
  form->findChild<QPushButton*>("ApplyButton")->click();
  EXPECT_EQ(job.Variables, (std::vector<std::string>{"x=\xe4", "y=2"}));
  EXPECT_EQ(job.HttpMethod, "Post");
  EXPECT_EQ(job.Username, "alice");

  // Cancel restores the values the job held when Edit was called, even after Apply wrote new ones,
  // down to the lower-case "get".
  form->findChild<QPushButton*>("CancelButton")->click();  // back to the snapshot
  EXPECT_EQ(job.Variables, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(job.HttpMethod, "get");
  // Processes the deferred deletes scheduled when the form closed, so the old form is gone before
  // the next Edit opens a new one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  job.Edit();
  form = dynamic_cast<QWidget*>(job.Window());
  form->findChild<QLineEdit*>("UrlEdit")->setText("http://127.0.0.1/b.cgi");
  form->findChild<QPushButton*>("OkButton")->click();
  EXPECT_EQ(job.Url, "http://127.0.0.1/b.cgi");
  // Ok both copies the values and ends editing.
  EXPECT_FALSE(job.Editing);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace quorin
