/*
 * Tests for TFilterSetupForm. It shows one panel per filter group and lists the filters of the
 * selected group. Its buttons reorder, enable, disable and open the settings window of a filter,
 * and Close saves through the Services callback. The fixture registers the probes and plugs
 * TProbeForm in as the probe's window. It counts commits through OnCommitEdit and saves through
 * Services, and records message boxes. The groups come from a document holding only Port2, filled
 * in by EnsureDefaults(2), before the form is built over them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include "common/testsupport/qt_test_app.h"
#include "common/xmldoc.h"
#include "platform/messagebox.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/filtersgrp.h"
#include "writer/filters/tests/probe_filter.h"
#include "writer/filters/ui/filtersetupform.h"
#include "writer/filters/ui/settingsform.h"

namespace quorin {
namespace {

using testing::TProbeFilter;

// The probe's settings window: one line edit for its one setting.
class TProbeForm : public TFilterSettingsForm {
 public:
  // The base class fills the edit from the probe when the window opens and copies it back on Apply
  // or Ok, as the tests below show.
  explicit TProbeForm(TProbeFilter& probe) : TFilterSettingsForm(probe), probe_(probe) {
    auto* layout = new QHBoxLayout(this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("AppendEdit");
    layout->addWidget(edit_);
    AddButtons(layout, true);
  }

 protected:
  void FillControls() override { edit_->setText(QString::fromStdString(probe_.Append)); }
  void CopyToObject() override { probe_.Append = edit_->text().toStdString(); }

 private:
  TProbeFilter& probe_;
  QLineEdit* edit_;
};

// A missing button fails the test, but the ASSERT returns only from this helper.
void Click(QWidget* window, const char* name) {
  auto* b = window->findChild<QPushButton*>(name);
  ASSERT_NE(b, nullptr) << name;
  b->click();
}

// Runs the deletions queued for later at once, since no event loop runs in these tests. Otherwise
// freed windows linger and QPointer never turns null.
void RunDeferredDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class FilterSetupWindow : public ::testing::Test {
 protected:
  // One QApplication exists for the whole suite, before any widget is made.
  static void SetUpTestSuite() { testing::TestApp<QApplication>(); }

  FilterSetupWindow() : clock_(std::chrono::system_clock::time_point{}), groups_(clock_, &reg_) {
    testing::RegisterProbeFilters(reg_);
    std::string err;
    EXPECT_TRUE(
        reg_.PlugFilterWindow("TProbeFilter", FilterWindowOf<TProbeForm, TProbeFilter>(), err));
    reg_.OnCommitEdit = [this](TFilter&) { ++commits_; };
    pugi::xml_document doc;
    EXPECT_TRUE(xml::LoadFromString(doc, "<Filters2><Port2/></Filters2>", err));
    groups_.LoadFromXml(doc.document_element(), err);
    groups_.EnsureDefaults(2);  // adds the other groups and every group's missing filters
    form_ = std::make_unique<TFilterSetupForm>(
        groups_, TFilterSetupForm::Services{[this] { ++saves_; }, &messages_});
  }

  // The form goes first, and queued deletions run while the groups, registry and application still
  // exist.
  ~FilterSetupWindow() override {
    form_.reset();
    RunDeferredDeletes();
  }

  QListWidget* List() { return form_->findChild<QListWidget*>("FilterList"); }
  TProbeFilter* ProbeOf(TFilters* g) { return dynamic_cast<TProbeFilter*>(g->Items(0)); }

  FixedClock clock_;
  TFilterRegistry reg_;
  TFiltersGrp groups_;
  std::unique_ptr<TFilterSetupForm> form_;
  int commits_ = 0, saves_ = 0;
  TRecordingMessageBoxService messages_;
};

// With PreFilters at x 100 and width 200, the step is 206. Port1 sits at 100 − 103 = −3 and Port2
// at −3 + 206 = 203, with a single remaining port at 100.
TEST_F(FilterSetupWindow, ShowsEveryGroupAsAPanelAndSelectsPostFilters) {
  form_->ShowSetup();
  EXPECT_TRUE(form_->IsOpen());
  EXPECT_EQ(form_->windowTitle(), "Filter setup");
  auto* p0 = form_->findChild<TGroupPanel*>("PORTPANEL0");
  auto* p1 = form_->findChild<TGroupPanel*>("PORTPANEL1");
  ASSERT_NE(p0, nullptr);
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(p0->Caption(), "Port1 Filters");
  EXPECT_EQ(p0->Group(), groups_.FindPortGroup(0));  // whatever the document order
  EXPECT_EQ(p1->Group(), groups_.FindPortGroup(1));
  // Two port panels sit half a step left and right of PreFilters' left edge.
  auto* pre = form_->findChild<TGroupPanel*>("PreFiltersPanel");
  EXPECT_EQ(p0->x(), pre->x() - (pre->width() + 6) / 2);
  EXPECT_EQ(p1->x(), p0->x() + pre->width() + 6);

  // The form opens with PostFilters selected and its first filter current.
  EXPECT_EQ(form_->SelectedGroup(), groups_.PostFilters);
  EXPECT_EQ(form_->findChild<QLabel*>("GroupLabel")->text(), "PostFilters");
  ASSERT_EQ(List()->count(), 2);
  EXPECT_EQ(List()->item(0)->text(), "Probe");
  EXPECT_EQ(List()->item(1)->text(), "Plain");
  EXPECT_EQ(List()->currentRow(), 0);

  // A rebuilt diagram follows the groups.
  groups_.RemovePortsBeyond(1);
  form_->ShowSetup();
  EXPECT_EQ(form_->findChild<TGroupPanel*>("PORTPANEL1"), nullptr);
  EXPECT_EQ(form_->findChild<TGroupPanel*>("PORTPANEL0")->x(), pre->x());
}

// A filter with settings is listed in bold. Move Up does nothing at the first row, Move Down swaps
// and the selection follows, and the check box and buttons set Enabled on the current filter.
TEST_F(FilterSetupWindow, MovesEnablesAndDisablesTheFiltersOfTheClickedGroup) {
  form_->ShowSetup();
  form_->GroupPanelClick(form_->PanelOf(groups_.PreFilters));
  TFilters& pre = *groups_.PreFilters;
  ProbeOf(&pre)->Append = "!";
  form_->RefreshFilterList();
  EXPECT_TRUE(List()->item(0)->font().bold());  // a filter with settings
  EXPECT_FALSE(List()->item(1)->font().bold());

  Click(form_.get(), "MoveUpButton");  // the first cannot move up
  EXPECT_EQ(pre.Items(0)->DisplayName(), "Probe");
  Click(form_.get(), "MoveDownButton");
  EXPECT_EQ(pre.Items(0)->DisplayName(), "Plain");
  EXPECT_EQ(List()->item(1)->text(), "Probe");
  EXPECT_EQ(List()->currentRow(), 1);
  Click(form_.get(), "MoveDownButton");  // nor the last down
  EXPECT_EQ(pre.Items(1)->DisplayName(), "Probe");

  List()->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(pre.Items(0)->Enabled);
  List()->setCurrentRow(0);
  Click(form_.get(), "EnableButton");
  EXPECT_TRUE(pre.Items(0)->Enabled);
  EXPECT_EQ(List()->item(0)->checkState(), Qt::Checked);
  Click(form_.get(), "DisableButton");
  EXPECT_FALSE(pre.Items(0)->Enabled);

  // The disabled filter is Plain, so the probe still appends its "!".
  groups_.ProcessLine(0, 1, "x");
  EXPECT_EQ(groups_.Text, "x!");

  // A disabled group lets lines through unchanged, and its caption turns grey until it is enabled
  // again.
  form_->GroupEnableClick(form_->PanelOf(groups_.PreFilters), false);
  EXPECT_FALSE(pre.Enabled);
  EXPECT_EQ(form_->PanelOf(groups_.PreFilters)->CaptionColour(), QColor(0x80, 0x80, 0x80));
  groups_.ProcessLine(0, 1, "x");
  EXPECT_EQ(groups_.Text, "x");
  form_->GroupEnableClick(form_->PanelOf(groups_.PreFilters), true);
  EXPECT_EQ(form_->PanelOf(groups_.PreFilters)->CaptionColour(), QColor(0, 0, 0));
}

// Apply writes the edit into the probe at once. Cancel restores the value from when the window
// opened, ends editing, releases the window for deferred deletion and commits nothing.
TEST_F(FilterSetupWindow, ApplyActsAtOnceAndCancelRestoresTheSnapshot) {
  TFilters& port1 = *groups_.FindPortGroup(0);
  ProbeOf(&port1)->Append = "-a";
  form_->ShowSetup();
  form_->GroupPanelClick(form_->PanelOf(&port1));
  List()->setCurrentRow(0);
  Click(form_.get(), "SetupButton");
  QPointer<QWidget> window = dynamic_cast<TProbeForm*>(ProbeOf(&port1)->Window());
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isVisible());
  auto* edit = window->findChild<QLineEdit*>("AppendEdit");
  EXPECT_EQ(edit->text(), "-a");

  edit->setText("-b");
  Click(window, "ApplyButton");
  EXPECT_EQ(ProbeOf(&port1)->Append, "-b");
  groups_.ProcessLine(0, 1, "x");
  EXPECT_EQ(groups_.Text, "x-b");

  Click(window, "CancelButton");
  EXPECT_EQ(ProbeOf(&port1)->Append, "-a");
  EXPECT_FALSE(ProbeOf(&port1)->Editing);
  EXPECT_EQ(ProbeOf(&port1)->Window(), nullptr);
  RunDeferredDeletes();
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(commits_, 0);
}

// Closing the frame only hides the window and keeps editing and the typed text. Ok copies the
// text, commits once and releases the window.
TEST_F(FilterSetupWindow, ClosingTheFrameOnlyHidesAndOkCommits) {
  TProbeFilter& probe = *ProbeOf(groups_.Internal);
  probe.Edit();
  auto* window = dynamic_cast<TProbeForm*>(probe.Window());
  ASSERT_NE(window, nullptr);
  window->findChild<QLineEdit*>("AppendEdit")->setText("typed");
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(probe.Editing);
  probe.Edit();
  EXPECT_EQ(probe.Window(), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->findChild<QLineEdit*>("AppendEdit")->text(), "typed");
  Click(window, "OkButton");
  EXPECT_EQ(probe.Append, "typed");
  EXPECT_EQ(commits_, 1);
  EXPECT_EQ(probe.Window(), nullptr);
}

// Item 2 is the added probe after the defaults Probe and Plain. Each filter owns its own window,
// freed with the filter itself or with its removed group, without waiting for deferred deletes.
TEST_F(FilterSetupWindow, FiltersOfOneClassHaveTheirOwnWindowsWhichGoWithThem) {
  TFilters& port2 = *groups_.FindPortGroup(1);
  port2.Add(std::make_unique<TProbeFilter>());
  port2.Items(0)->Edit();
  port2.Items(2)->Edit();
  QPointer<QWidget> first = dynamic_cast<QWidget*>(port2.Items(0)->Window());
  QPointer<QWidget> second = dynamic_cast<QWidget*>(port2.Items(2)->Window());
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());
  EXPECT_NE(first.data(), second.data());
  port2.Delete(0);
  EXPECT_TRUE(first.isNull());  // freed with its filter, not later
  groups_.RemovePortsBeyond(1);
  EXPECT_TRUE(second.isNull());
}

// Closing by the frame does not save. Help shows one information box, and the Close button saves
// once and hides the form.
TEST_F(FilterSetupWindow, CloseSavesTheDocumentAndTheFrameDoesNot) {
  form_->ShowSetup();
  form_->close();
  EXPECT_FALSE(form_->IsOpen());
  EXPECT_EQ(saves_, 0);
  form_->ShowSetup();
  Click(form_.get(), "HelpButton");
  ASSERT_EQ(messages_.Messages.size(), 1u);
  EXPECT_EQ(messages_.Messages[0].Kind, TMsgKind::Information);
  EXPECT_EQ(messages_.Messages[0].Text,
            "Filters modify incoming lines before they are stored on harddisk and displayed.\n"
            "Filters are organized in groups (on the left). Please select a group \n"
            "and then a filter belonging to the group. Doubleclick to edit.");
  Click(form_.get(), "CloseButton");
  EXPECT_EQ(saves_, 1);
  EXPECT_FALSE(form_->IsOpen());
  EXPECT_FALSE(form_->isVisible());
}

}  // namespace
}  // namespace quorin
