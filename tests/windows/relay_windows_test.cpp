// The relay's one window on a 1024 x 768 screen, with each of its pages.
#include <gtest/gtest.h>

#include "common/datetime.h"
#include "platform/messagebox.h"
#include "relay/relaycore.h"
#include "relay/ui/sendmailform.h"
#include "tests/windows/window_table.h"

// fontconfig keeps its caches until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

namespace quorin {
namespace {

TEST(RelayWindows, TheWindowFitsTheSmallScreenWithItsTextsWhole) {
  testing::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
  testing::SmallScreenApp();
  TRelayCore core(SystemClock(), MakeSocketMailConnection(), nullptr);
  TRecordingMessageBoxService messages;
  TSendMailForm form(core, messages);
  core.Start(dir.Path());
  testing::WindowTable windows;
  windows.Check("Main window", form);
  windows.CheckTheRest();
  EXPECT_EQ(windows.Problems(), (std::map<std::string, std::vector<std::string>>{}));
}

}  // namespace
}  // namespace quorin
