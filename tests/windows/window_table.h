// What the tests of every window of a program share: the program's files
// kept in the test's directory, and the problems found, window by window.
//
// Thread: the test's main thread only.
#pragma once

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/testsupport/loopback.h"
#include "common/testsupport/window_check.h"

namespace quorin::testing {

// A program the test builds and starts keeps its files in dir (title
// registry, settings, autostart entries), its message boxes answer
// themselves, and no print server is reached.
inline void KeepTheProgramIn(const TempDir& dir) {
  ::setenv("QUORIN_MESSAGE_ANSWER", "ok", 1);
  ::setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
  ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(FreeLocalPort())).c_str(), 1);
}

// The problems of each window that has any, by the window's name.
class WindowTable {
 public:
  // Checks a window shown at its default size.
  void Check(const std::string& name, QWidget& window) {
    Add(name, window, WindowProblems(window));
  }
  void Add(const std::string& name, QWidget& window, const std::vector<std::string>& problems) {
    checked_.insert(&window);
    if (!problems.empty()) problems_[name] = problems;
  }
  // Runs open, which shows a window (modal or not), and checks it: the
  // window that open left newly shown, or the modal dialog it waits for.
  void Open(const std::string& name, const std::function<void()>& open) {
    const std::set<QWidget*> before = ShownWindows();
    QPointer<QWidget> modal;
    std::vector<std::string> problems = ModalWindowProblems(open, &modal);
    if (problems != std::vector<std::string>{"no modal dialog"}) {
      // A dialog that outlives open is not looked at again.
      if (modal) checked_.insert(modal.data());
      if (!problems.empty()) problems_[name] = problems;
      return;
    }
    bool found = false;
    for (QWidget* w : ShownWindows()) {
      if (before.count(w)) continue;
      found = true;
      Check(name, *w);
      w->hide();
    }
    if (!found) problems_[name] = {"no window shown"};
  }
  // Every window of the program that is there and was not checked yet:
  // one nothing above opened is still looked at, at its default size.
  void CheckTheRest() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (checked_.count(w) || !IsProgramWindow(*w) || !w->isWindow()) continue;
      const bool shown = w->isVisible();
      Check(WindowClass(*w), *w);
      if (!shown) w->hide();
    }
  }
  bool Checked(const QWidget* window) const { return checked_.count(window) > 0; }

  // Each window's problems, by window.
  const std::map<std::string, std::vector<std::string>>& Problems() const { return problems_; }

 private:
  static std::set<QWidget*> ShownWindows() {
    std::set<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->isWindow()) shown.insert(w);
    return shown;
  }

  std::map<std::string, std::vector<std::string>> problems_;
  std::set<const QWidget*> checked_;
};

}  // namespace quorin::testing
