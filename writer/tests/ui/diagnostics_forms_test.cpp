/*
 * Checks the two port-diagnostics windows against a TSerIManager that holds fake ports.
 * TSeriDebForm builds its grid from whatever rows its callback returns, here PortRows of the
 * manager. TDebugForm hands each settings change to a callback, which applies it to every channel.
 * Add registers a fake channel and returns it, so a test can open it and count its traffic.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>

#include "common/testsupport/qt_test_app.h"
#include "writer/ports/portrows.h"
#include "writer/ports/serimanager.h"
#include "writer/ports/tests/fake_port.h"
#include "writer/ui/debugform.h"
#include "writer/ui/seridebform.h"

namespace quorin {
namespace {

using testing::FakeConfig;
using testing::FakePort;

class DiagnosticsFormsTest : public ::testing::Test {
 protected:
  void SetUp() override { quorin::testing::TestApp<QApplication>(); }

  FakePort& Add(const std::string& name) {
    std::string err;
    EXPECT_TRUE(manager_.AddChannel(FakeConfig(name), err)) << err;
    // The new channel is the last one in the manager. The cast works only because FakeConfig makes
    // the manager build a FakePort.
    return static_cast<FakePort&>(*manager_.Channels(manager_.Count() - 1));
  }

  static QString Cell(const TSeriDebForm& f, int row, int col) {
    const QTableWidgetItem* item = f.Grid->item(row, col);
    // A cell the grid never filled has no item, so it reads as an empty text instead of a null
    // dereference.
    return item ? item->text() : QString();
  }

  quorin::testing::ManualTicks ticks_;
  TSerIManager manager_{quorin::testing::ContextWith(ticks_)};
};

TEST_F(DiagnosticsFormsTest, OverviewWithoutPortsShowsTheHeaderAndOneEmptyRow) {
  TSeriDebForm form([this] { return PortRows(manager_); });
  EXPECT_EQ(form.windowTitle(), "Quorin communication debug");
  ASSERT_EQ(form.Grid->columnCount(), 8);
  EXPECT_EQ(form.Grid->horizontalHeaderItem(4)->text(), "Rx count");
  // With no ports the grid still keeps one row, and that row is blank.
  EXPECT_EQ(form.Grid->rowCount(), 1);
  EXPECT_EQ(Cell(form, 0, 0), "");
  EXPECT_FALSE(form.HasLpdClient());
}

TEST_F(DiagnosticsFormsTest, OverviewShowsEachPortWithItsCounts) {
  Add("first");
  FakePort& second = Add("second");
  std::string err;
  second.Open(err);
  second.CountRx(1536);
  second.CountTx(12);
  TSeriDebForm form([this] { return PortRows(manager_); });
  ASSERT_EQ(form.Grid->rowCount(), 2);
  // 1536 bytes show as 1.50 KB because 1536 / 1024 = 1.5, and the raw count follows in brackets.
  const QStringList expected = {"2", "ort",      "42", "Yes", " 1.50 KB (1536)", " 12 bytes (12)",
                                "",  "Opened ok"};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(Cell(form, 1, c), expected[c]) << "column " << c;
  // The first port was never opened, so its row reads No in that column.
  EXPECT_EQ(Cell(form, 0, 3), "No");

  manager_.RemoveChannel(1);
  // RefreshGrid asks the callback again, so the row of the removed channel disappears.
  form.RefreshGrid();
  EXPECT_EQ(form.Grid->rowCount(), 1);
}

TEST(PrintClientPorts, OnlyThePrintClientClassCounts) {
  TPortRow lpd;
  lpd.ClassName = "TSerILpdClient";
  TPortRow tcp;
  tcp.ClassName = "TSerITCPClient";
  // Only the LPD client's class name marks a print client, and a TCP client alone does not.
  EXPECT_TRUE(HasPrintClient({tcp, lpd}));
  EXPECT_FALSE(HasPrintClient({tcp}));
}

TEST_F(DiagnosticsFormsTest, DebugSettingsReachEveryPortAndAJunkGapIsFifty) {
  FakePort& a = Add("a");
  FakePort& b = Add("b");
  TDebugForm form([this](const TPortDebugSettings& s) { ApplyDebugSettings(manager_, s); });
  EXPECT_EQ(form.windowTitle(), "Debug settings");
  // No OK button is pressed: each edit has already reached both ports by the time the loop checks
  // them.
  form.TimeEdit->setText("120");
  form.Box->item(2)->setCheckState(Qt::Checked);
  form.EnableBox->setChecked(true);
  for (FakePort* p : {&a, &b}) {
    EXPECT_TRUE(p->DebugEnabled);
    EXPECT_EQ(p->DebugGapMs, 120);
    EXPECT_TRUE(p->DumpDec) << "Decimal is ticked from the start";
    EXPECT_TRUE(p->DumpHex);
    EXPECT_FALSE(p->DumpChar);
  }
  // A gap that is not a number falls back to 50 ms on every port.
  form.TimeEdit->setText("fast");
  form.PDModeBox->setChecked(true);
  EXPECT_EQ(a.DebugGapMs, 50);
  EXPECT_EQ(b.DebugGapMs, 50);
  EXPECT_TRUE(b.ModBusReg32);
}

}  // namespace
}  // namespace quorin
