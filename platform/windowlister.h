// The top-level windows of the user's display, for finding programs outside
// this system (a print server, say) by their window titles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorin {

struct TopLevelWindow {
  uint32_t id = 0;     // the display's own window id, never 0
  std::string title;   // Windows-1252, whole
  bool owned = false;  // a dialog or popup that belongs to another window
};

// Threads: any thread; implementations keep no state between calls.
class WindowLister {
 public:
  virtual ~WindowLister() = default;
  // The top-level windows in the order the display reports them; empty when
  // there is no display or it cannot be reached.
  virtual std::vector<TopLevelWindow> TopLevelWindows() = 0;
};

// Lists the windows of the X11 display named (":1", "host:0.0"); an empty
// name lists nothing.
std::unique_ptr<WindowLister> MakeX11WindowLister(std::string displayName);
// The same for $DISPLAY.
std::unique_ptr<WindowLister> MakeDisplayWindowLister();

}  // namespace quorin
