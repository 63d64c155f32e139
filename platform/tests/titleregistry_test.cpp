#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "common/testsupport/test_support.h"
#include "platform/linux/file_title_registry.h"

extern char** environ;

namespace quorin {
namespace {

using quorin::testing::BuiltProgram;
using quorin::testing::ReadFile;
using quorin::testing::TempDir;
using quorin::testing::WaitUntil;
using quorin::testing::WriteFile;

// A private runtime directory and an application whose event loop the
// test turns by hand.
class TitleRegistryTest : public ::testing::Test {
 protected:
  TitleRegistryTest() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
    setenv("XDG_RUNTIME_DIR", temp_.Path().c_str(), 1);
  }
  ~TitleRegistryTest() override {
    if (oldRuntime_)
      setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }

  bool PumpUntil(const std::function<bool()>& condition) {
    return WaitUntil([&] {
      QCoreApplication::processEvents();
      return condition();
    });
  }

  std::vector<std::string> VisibleFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(temp_.File("quorin")))
      names.push_back(e.path().filename().string());
    return names;
  }

  TempDir temp_;
  int argc_ = 1;
  char arg0_[16] = "platform_tests";
  char* argv_[2] = {arg0_, nullptr};
  QCoreApplication app_{argc_, argv_};

 private:
  std::optional<std::string> oldRuntime_;
};

struct Received {
  uint32_t message;
  std::string text;
};

TEST_F(TitleRegistryTest, DefaultDirectoryFollowsRuntimeDirectory) {
  EXPECT_EQ(DefaultTitleRegistryDirectory(), temp_.Path() + "quorin/");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(DefaultTitleRegistryDirectory(), "/tmp/quorin-" + std::to_string(getuid()) + "/");
}

TEST_F(TitleRegistryTest, FindsAnotherProgramAndSendsItAMessage) {
  const std::string output = temp_.File("helper.out");
  std::string program = BuiltProgram("platform/platform_title_helper");
  std::string title = "Quorin mail relay program ver 6.99";
  std::vector<char*> argv = {program.data(), title.data(), const_cast<char*>(output.c_str()),
                             nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(output).starts_with("ready "); }))
      << ReadFile(output);
  const WindowHandle expected = std::stoll(ReadFile(output).substr(6));

  auto registry = MakeTitleRegistry();
  const WindowHandle window = registry->FindWindowByTitle("quorin MAIL Relay program VER");
  EXPECT_EQ(window, expected);
  std::string errorText;
  ASSERT_TRUE(registry->SendMessageToWindow(window, 8513, "/data/channel 1/", errorText))
      << errorText;
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(output).ends_with("8513 /data/channel 1/\r\n"); }))
      << ReadFile(output);

  // A program that dies without a word leaves a registration that nobody holds.
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_EQ(registry->FindWindowByTitle("quorin mail relay"), 0);
  EXPECT_TRUE(VisibleFiles().empty()) << VisibleFiles().front();
  EXPECT_FALSE(registry->SendMessageToWindow(window, 8513, "x", errorText));
  EXPECT_EQ(errorText, "Window " + std::to_string(window) + " not found");
}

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

  ASSERT_TRUE(registry.SetWindowTitle(window, "Quorin Reader - Channel 2", errorText)) << errorText;
  EXPECT_EQ(registry.FindWindowByTitle("channel 2"), window);
  EXPECT_EQ(registry.FindWindowByTitle("Kanal"), 0);

  // To our own window the message goes straight into our event loop.
  ASSERT_TRUE(registry.SendMessageToWindow(window, 7006, "own", errorText));
  EXPECT_TRUE(received.empty());  // queued, not called inside the send
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0].message, 7006u);
  EXPECT_EQ(received[0].text, "own");

  // From another thread through the socket, while this thread runs the loop.
  FileTitleRegistry other(DefaultTitleRegistryDirectory());
  std::atomic<int> sent{-1};
  std::thread sender([&] {
    std::string err;
    const std::string big(100000, 'b');
    sent = other.SendMessageToWindow(window, 1, big, err) ? 1 : 0;
  });
  EXPECT_TRUE(PumpUntil([&] { return sent >= 0 && received.size() == 2; }));
  sender.join();
  EXPECT_EQ(sent, 1);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].text, std::string(100000, 'b'));

  registry.UnregisterWindow(window);
  EXPECT_EQ(other.FindWindowByTitle("Quorin Reader"), 0);
  EXPECT_FALSE(other.SendMessageToWindow(window, 1, "late", errorText));
  EXPECT_FALSE(registry.SetWindowTitle(window, "x", errorText));
}

TEST_F(TitleRegistryTest, OnlyTheFirst199CharactersOfATitleCount) {
  FileTitleRegistry registry(DefaultTitleRegistryDirectory());
  std::string errorText;
  const std::string title = std::string(190, '.') + "early" + std::string(20, '.') + "late";
  const WindowHandle window = registry.RegisterWindow(title, nullptr, errorText);
  ASSERT_NE(window, 0) << errorText;
  EXPECT_EQ(registry.FindWindowByTitle("EARLY"), window);
  EXPECT_EQ(registry.FindWindowByTitle("late"), 0);
}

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

TEST_F(TitleRegistryTest, LookupWithoutDirectoryFindsNothing) {
  FileTitleRegistry registry(temp_.File("missing/"));
  std::string errorText;
  EXPECT_EQ(registry.FindWindowByTitle("Quorin"), 0);
  EXPECT_FALSE(registry.SendMessageToWindow(42, 1, "x", errorText));
  EXPECT_FALSE(std::filesystem::exists(temp_.File("missing")));
}

}  // namespace
}  // namespace quorin
