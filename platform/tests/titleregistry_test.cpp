/*
 * Tests the file-based title registry over a private runtime directory. Windows are registered
 * with titles and found by case-insensitive substring of their first 199 characters. They can be
 * retitled and sent messages from the same thread, from another thread and from another process,
 * and they disappear on unregistration or when their program dies. Leftover registrations are
 * cleaned up during lookups. A lookup that finds no registered window falls back to the display's
 * top-level windows, taken from a fake lister or from a real Xvfb server.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/testsupport/child_process.h"
#include "common/testsupport/qt_test_app.h"
#include "common/testsupport/test_support.h"
#include "common/testsupport/xvfb_display.h"
#include "platform/linux/file_title_registry.h"
#include "platform/windowlister.h"

namespace quorin {
namespace {

using quorin::testing::BuiltProgram;
using quorin::testing::ChildOptions;
using quorin::testing::ChildProcess;
using quorin::testing::PrivateDisplay;
using quorin::testing::ProcessEventsUntil;
using quorin::testing::ReadFile;
using quorin::testing::TempDir;
using quorin::testing::TestApp;
using quorin::testing::WaitUntil;
using quorin::testing::WriteFile;

// A private runtime directory, no display (a test that wants one starts
// its own), and an application whose event loop the test turns by hand.
class TitleRegistryTest : public ::testing::Test {
 protected:
  // TestApp() makes sure the Qt application exists before any registry needs an event loop. The
  // old values of both variables are saved so the destructor can restore them. DISPLAY is unset so
  // that no real display windows turn up in a lookup.
  TitleRegistryTest() {
    TestApp();
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
    if (const char* old = std::getenv("DISPLAY")) oldDisplay_ = old;
    setenv("XDG_RUNTIME_DIR", temp_.Path().c_str(), 1);
    unsetenv("DISPLAY");
  }
  // Each variable gets back its saved value, or is removed again if it was absent before the test.
  ~TitleRegistryTest() override {
    if (oldRuntime_)
      setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    if (oldDisplay_)
      setenv("DISPLAY", oldDisplay_->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  // Lists every entry of the registry directory under the temporary runtime directory.
  // directory_iterator throws if that directory does not exist.
  std::vector<std::string> VisibleFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(temp_.File("quorin")))
      names.push_back(e.path().filename().string());
    return names;
  }

  TempDir temp_;

 private:
  std::optional<std::string> oldRuntime_;
  std::optional<std::string> oldDisplay_;
};

// One message as a registered window's handler received it.
struct Received {
  uint32_t message;
  std::string text;
};

// temp_.Path() ends in a slash, since "quorin/" is appended straight to it. Without
// XDG_RUNTIME_DIR the directory falls back to one under /tmp named with the user's uid.
TEST_F(TitleRegistryTest, DefaultDirectoryFollowsRuntimeDirectory) {
  EXPECT_EQ(DefaultTitleRegistryDirectory(), temp_.Path() + "quorin/");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(DefaultTitleRegistryDirectory(), "/tmp/quorin-" + std::to_string(getuid()) + "/");
}

// The helper program registers a window under the given title and writes "ready <handle>" into the
// output file. Each message it receives is then appended to that file as "<message> <text>\r\n".
TEST_F(TitleRegistryTest, FindsAnotherProgramAndSendsItAMessage) {
  const std::string output = temp_.File("helper.out");
  ChildOptions options;
  options.Program = BuiltProgram("platform/platform_title_helper");
  options.Args = {"Quorin mail relay program ver 6.99", output};
  ChildProcess helper(options);
  ASSERT_TRUE(helper.Started()) << helper.SpawnError();
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(output).starts_with("ready "); }))
      << ReadFile(output);
  // substr(6) skips the six characters of "ready ".
  const WindowHandle expected = std::stoll(ReadFile(output).substr(6));

  auto registry = MakeTitleRegistry();
  // The search text matches the helper's title as a substring once case is ignored; the title's
  // trailing " 6.99" does not matter.
  const WindowHandle window = registry->FindWindowByTitle("quorin MAIL Relay program VER");
  EXPECT_EQ(window, expected);
  std::string errorText;
  ASSERT_TRUE(registry->SendMessageToWindow(window, 8513, "/data/channel 1/", errorText))
      << errorText;
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(output).ends_with("8513 /data/channel 1/\r\n"); }))
      << ReadFile(output);

  // A program that dies without a word leaves a registration that nobody holds.
  helper.Kill(SIGKILL);
  ASSERT_GE(helper.Wait(), 0);
  EXPECT_EQ(registry->FindWindowByTitle("quorin mail relay"), 0);
  // The dead registration is not just skipped but removed from the directory by the lookup.
  EXPECT_TRUE(VisibleFiles().empty()) << VisibleFiles().front();
  EXPECT_FALSE(registry->SendMessageToWindow(window, 8513, "x", errorText));
  EXPECT_EQ(errorText, "Window " + std::to_string(window) + " not found");
}

// The title literal is split after \xFC because "\xFCd" would be read as a single hex escape; the
// same split appears in the search texts below.
TEST_F(TitleRegistryTest, RegisterFindRetitleUnregister) {
  FileTitleRegistry registry(DefaultTitleRegistryDirectory());
  std::vector<Received> received;
  std::string errorText;
  const WindowHandle window = registry.RegisterWindow(
      "Quorin Reader - Kanal S\xFC"
      "d",
      [&](uint32_t m, const std::string& t) {
        received.push_back({m, t});
      },
      errorText);
  ASSERT_NE(window, 0) << errorText;

  struct Case {
    const char* text;
    bool found;
  } cases[] = {
      {"quorin reader", true},
      {"KANAL S\xDC"
       "D",
       true},  // letters of the code page match in either case
      {"Reader - Kanal", true},
      {"Writer", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(registry.FindWindowByTitle(c.text), c.found ? window : 0) << c.text;

  // The new title replaces the old one entirely, so "Kanal" stops matching.
  ASSERT_TRUE(registry.SetWindowTitle(window, "Quorin Reader - Channel 2", errorText)) << errorText;
  EXPECT_EQ(registry.FindWindowByTitle("channel 2"), window);
  EXPECT_EQ(registry.FindWindowByTitle("Kanal"), 0);

  // To our own window the message goes straight into our event loop.
  ASSERT_TRUE(registry.SendMessageToWindow(window, 7006, "own", errorText));
  // The send to the registry's own window returns true before the handler runs. The handler runs
  // only once this thread processes events.
  EXPECT_TRUE(received.empty());  // queued, not called inside the send
  ASSERT_TRUE(ProcessEventsUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0].message, 7006u);
  EXPECT_EQ(received[0].text, "own");

  // From another thread through the socket, while this thread runs the loop.
  FileTitleRegistry other(DefaultTitleRegistryDirectory());
  // -1 until the sender thread finishes, then 1 or 0 for the send's result.
  std::atomic<int> sent{-1};
  std::thread sender([&] {
    std::string err;
    // A 100000-byte text checks that a large message arrives whole. This thread keeps processing
    // events while the sender thread waits for the message to be taken.
    const std::string big(100000, 'b');
    sent = other.SendMessageToWindow(window, 1, big, err) ? 1 : 0;
  });
  EXPECT_TRUE(ProcessEventsUntil([&] { return sent >= 0 && received.size() == 2; }));
  sender.join();
  EXPECT_EQ(sent, 1);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].text, std::string(100000, 'b'));

  // After unregistering, the window can no longer be found, sent to or retitled, whichever object
  // asks.
  registry.UnregisterWindow(window);
  EXPECT_EQ(other.FindWindowByTitle("Quorin Reader"), 0);
  EXPECT_FALSE(other.SendMessageToWindow(window, 1, "late", errorText));
  EXPECT_FALSE(registry.SetWindowTitle(window, "x", errorText));
}

// In this title "early" fills characters 191 to 195 and "late" fills 216 to 219. Only the first
// 199 characters are searched, so "early" is found and "late" is not. A null handler is accepted.
TEST_F(TitleRegistryTest, OnlyTheFirst199CharactersOfATitleCount) {
  FileTitleRegistry registry(DefaultTitleRegistryDirectory());
  std::string errorText;
  const std::string title = std::string(190, '.') + "early" + std::string(20, '.') + "late";
  const WindowHandle window = registry.RegisterWindow(title, nullptr, errorText);
  ASSERT_NE(window, 0) << errorText;
  EXPECT_EQ(registry.FindWindowByTitle("EARLY"), window);
  EXPECT_EQ(registry.FindWindowByTitle("late"), 0);
}

// Four leftovers are planted. 12345.win names .sdead as its socket, but that is an ordinary empty
// file, so both are removed as the remains of an ended program. notes.txt does not end in .win and
// is left alone. The 20-digit number does not fit in an int64_t WindowHandle, so that file is
// skipped and kept.
TEST_F(TitleRegistryTest, LeftoversOfEndedProgramsAreRemovedOthersKept) {
  FileTitleRegistry registry(DefaultTitleRegistryDirectory());
  std::string errorText;
  ASSERT_NE(registry.RegisterWindow("Live one", nullptr, errorText), 0) << errorText;
  const std::string dir = registry.Directory();
  WriteFile(dir + "12345.win", "quorin-window 1\nsocket " + dir + ".sdead\ntitle Stale one\n");
  WriteFile(dir + ".sdead", "");
  WriteFile(dir + "notes.txt", "not ours");
  WriteFile(dir + "99999999999999999999.win", "quorin-window 1\ntitle Too long a number\n");

  EXPECT_EQ(registry.FindWindowByTitle("stale one"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "12345.win"));
  EXPECT_FALSE(std::filesystem::exists(dir + ".sdead"));
  EXPECT_TRUE(std::filesystem::exists(dir + "notes.txt"));
  EXPECT_EQ(registry.FindWindowByTitle("too long"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "99999999999999999999.win"));
  EXPECT_NE(registry.FindWindowByTitle("live one"), 0);
}

// Over a missing directory, lookups and sends fail, and neither of them creates the directory.
TEST_F(TitleRegistryTest, LookupWithoutDirectoryFindsNothing) {
  FileTitleRegistry registry(temp_.File("missing/"));
  std::string errorText;
  EXPECT_EQ(registry.FindWindowByTitle("Quorin"), 0);
  EXPECT_FALSE(registry.SendMessageToWindow(42, 1, "x", errorText));
  EXPECT_FALSE(std::filesystem::exists(temp_.File("missing")));
}

// Top-level windows of a display, set by the test.
class FakeWindowLister : public WindowLister {
 public:
  std::vector<TopLevelWindow> TopLevelWindows() override { return windows; }
  std::vector<TopLevelWindow> windows;
};

TEST_F(TitleRegistryTest, DisplayWindowsAreSearchedAfterRegisteredOnes) {
  auto lister = std::make_unique<FakeWindowLister>();
  // The reference is taken before the unique_ptr moves into the registry.
  FakeWindowLister& display = *lister;
  FileTitleRegistry registry(DefaultTitleRegistryDirectory(), std::move(lister));
  std::string errorText;
  const WindowHandle reader =
      registry.RegisterWindow("Quorin Reader - Channel 1", nullptr, errorText);
  ASSERT_NE(reader, 0) << errorText;
  display.windows = {
      {0x200001, "xterm", false},
      {0x200002, "Settings - Quorin Lpd Server", true},  // a dialog of the server
      {0x200003, "quorin lpd server 2.1", false},
      {0x200004, "Quorin Lpd Server (second)", false},
      {0x200005, std::string(190, '.') + "early" + std::string(20, '.') + "late", false},
      {0x200006, "Quorin Reader", false},
      {0x200007,
       "Drucker S\xFC"
       "d",
       false},
  };

  struct Case {
    std::string text;
    WindowHandle found;
  } cases[] = {
      {"QUORIN LPD SERVER", kX11WindowHandleBit | 0x200003},
      {"quorin reader", reader},
      {"Settings", 0},
      {"EARLY", kX11WindowHandleBit | 0x200005},
      {"late", 0},
      {"s\xDC"
       "D",
       kX11WindowHandleBit | 0x200007},
      {"missing", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(registry.FindWindowByTitle(c.text), c.found) << c.text;

  registry.UnregisterWindow(reader);
  // With the registered reader gone, the same search falls through to the display window.
  EXPECT_EQ(registry.FindWindowByTitle("quorin reader"), kX11WindowHandleBit | 0x200006);

  const WindowHandle server = registry.FindWindowByTitle("Lpd Server");
  EXPECT_TRUE(IsX11WindowHandle(server));
  EXPECT_FALSE(IsX11WindowHandle(reader));
  // Display windows belong to other programs, so a send fails, and the error names the window by
  // its hex id.
  EXPECT_FALSE(registry.SendMessageToWindow(server, 1, "x", errorText));
  EXPECT_EQ(errorText,
            "X11 window 0x200003 belongs to another program and cannot take our messages");
}

// Makes windows on the display the way programs and window managers do.
class WindowMaker {
 public:
  explicit WindowMaker(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    // Only the first screen is used.
    if (Usable()) screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~WindowMaker() { xcb_disconnect(c_); }
  WindowMaker(const WindowMaker&) = delete;
  WindowMaker& operator=(const WindowMaker&) = delete;

  bool Usable() const { return xcb_connection_has_error(c_) == 0; }
  // A parent of 0 means the screen's root. The 50×50 window is never mapped.
  xcb_window_t Create(xcb_window_t parent = 0) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, parent ? parent : screen_->root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    return w;
  }
  // units counts items of format bits each, not bytes.
  void Set(xcb_window_t w, const char* property, const char* type, uint8_t format, const void* data,
           uint32_t units) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, Atom(property), Atom(type), format, units,
                        data);
  }
  void SetText(xcb_window_t w, const char* property, const char* type, const std::string& text) {
    Set(w, property, type, 8, text.data(), static_cast<uint32_t>(text.size()));
  }
  // Returns once the server has carried out everything sent so far.
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  // only_if_exists is 0, so the atom is created when missing. A failed reply yields XCB_ATOM_NONE.
  xcb_atom_t Atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  xcb_connection_t* const c_;
  xcb_screen_t* screen_ = nullptr;
};

TEST_F(TitleRegistryTest, FindsWindowsOfAnX11Display) {
  if (FindProgramInPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
  PrivateDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  WindowMaker maker(display.Name());
  ASSERT_TRUE(maker.Usable());

  const xcb_window_t server = maker.Create();
  maker.SetText(server, "WM_NAME", "STRING", "Quorin Lpd Server");
  // The search text below carries the en dash and ü as Windows-1252 bytes. It matches, so the
  // UTF-8 _NET_WM_NAME is the title that counts over WM_NAME, after conversion to the code page.
  maker.SetText(server, "_NET_WM_NAME", "UTF8_STRING", "Quorin Lpd Server \u2013 Drucker S\u00fcd");
  const xcb_window_t dialog = maker.Create();
  maker.SetText(dialog, "WM_NAME", "STRING", "Print queue settings");
  // Transient for the server, so the dialog counts as owned and "Print queue" finds nothing.
  maker.Set(dialog, "WM_TRANSIENT_FOR", "WINDOW", 32, &server, 1);
  const xcb_window_t latin = maker.Create();
  // A STRING property is Latin-1, and the search text "CAF\xC9" matches the \xE9 byte only with
  // case folding.
  maker.SetText(latin, "WM_NAME", "STRING", "Caf\xE9 program");
  // A window manager's frame around a program's window, which it marks.
  const xcb_window_t frame = maker.Create();
  // framed sits two levels below the frame, not directly under the root. Its WM_STATE (state 1,
  // NormalState, with no icon window) marks it as the program's window, and the lookup reports
  // framed's own id rather than the frame's.
  const xcb_window_t framed = maker.Create(maker.Create(frame));
  maker.SetText(framed, "WM_NAME", "STRING", "Framed program");
  const uint32_t normalState[2] = {1, 0};
  maker.Set(framed, "WM_STATE", "WM_STATE", 32, normalState, 2);
  // Waits until the server has created everything, so the registry's separate connection sees all
  // the windows.
  maker.Sync();

  // Set only now because the fixture unset DISPLAY; MakeTitleRegistry reads it at creation.
  setenv("DISPLAY", display.Name().c_str(), 1);
  auto registry = MakeTitleRegistry();
  struct Case {
    std::string text;
    xcb_window_t found;
  } cases[] = {
      {"quorin LPD server \x96 drucker s\xDC"
       "D",
       server},
      {"Print queue", 0},
      {"CAF\xC9", latin},
      {"FRAMED PROGRAM", framed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(registry->FindWindowByTitle(c.text), c.found ? kX11WindowHandleBit | c.found : 0)
        << c.text;

  // A display that went away is no display.
  display.Stop();
  EXPECT_EQ(registry->FindWindowByTitle("Quorin Lpd Server"), 0);
}

}  // namespace
}  // namespace quorin
