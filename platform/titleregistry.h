// Finding the programs of this user by the titles of their windows, and
// handing a message to a window that another program (or this one) owns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorin {

// Identifies one registered window among all programs of the user; 0 = none.
using WindowHandle = int64_t;

// Set in the handles of other programs' X11 windows, which a lookup may
// also find; never set in a registered window's handle.
inline constexpr WindowHandle kX11WindowHandleBit = WindowHandle{1} << 62;
inline constexpr bool IsX11WindowHandle(WindowHandle window) {
  return window > 0 && (window & kX11WindowHandleBit) != 0;
}

// Receives a message sent to a registered window, on the thread that runs
// the registering program's Qt event loop.
using WindowMessageHandler = std::function<void(uint32_t message, const std::string& text)>;

// Threads: FindWindowByTitle and SendMessageToWindow may be called from any
// thread. RegisterWindow, SetWindowTitle, UnregisterWindow and destruction
// belong to the thread that runs the Qt event loop (the user-interface
// thread), where the handlers are called.
class TitleRegistry {
 public:
  virtual ~TitleRegistry() = default;

  // The first live window whose title (first 199 characters, upper-cased)
  // contains text upper-cased; 0 when none or when text is empty. Without
  // such a registered window, the top-level X11 windows of the display
  // are searched the same way (see IsX11WindowHandle).
  virtual WindowHandle FindWindowByTitle(std::string_view text) = 0;
  // Hands (message, text) to the window's handler; true once the owning
  // program has taken it. Waits at most about two seconds. An X11 window
  // of another program takes no messages: false.
  virtual bool SendMessageToWindow(WindowHandle window, uint32_t message, std::string_view text,
                                   std::string& errorText) = 0;

  // Makes a window of this program visible to others under its title for
  // as long as this object lives or until UnregisterWindow; 0 on failure.
  virtual WindowHandle RegisterWindow(std::string_view title, WindowMessageHandler handler,
                                      std::string& errorText) = 0;
  virtual bool SetWindowTitle(WindowHandle window, std::string_view title,
                              std::string& errorText) = 0;
  virtual void UnregisterWindow(WindowHandle window) = 0;
};

// $XDG_RUNTIME_DIR/quorin/, or /tmp/quorin-<uid>/ without one.
std::string DefaultTitleRegistryDirectory();
// The registry that programs use, over the given directory; lookups also
// search the X11 display named by $DISPLAY.
std::unique_ptr<TitleRegistry> MakeTitleRegistry(
    const std::string& directory = DefaultTitleRegistryDirectory());

}  // namespace quorin
