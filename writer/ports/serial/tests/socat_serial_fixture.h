// The fixture of the serial tests over a socat pseudo-terminal pair: port 7
// of the Serial element is dev/COM7 in a temporary directory, linked to one
// end of the pair; the test talks to the other end. Lines received are
// collected in order.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "common/testsupport/socat_pair.h"
#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"
#include "writer/ports/dataiothread.h"
#include "writer/ports/serial/sericomport.h"
#include "writer/ports/serial/tests/serial_context.h"
#include "writer/ports/serimanager.h"
#include "writer/ports/tests/fake_port.h"

namespace quorin::testing {

// Opens the test's end of the pair without blocking and in raw mode, so bytes pass unchanged with
// no echo and no CR/LF translation. It returns -1 when the link is missing and leaves the check to
// the caller.
inline int OpenPeer(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct termios t {};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// One port on COM 7 with codes 13,10 and DTR and RTS enabled, in the format 2 layout.
inline constexpr char kSerialElement[] =
    "<Serial><Format>2</Format><Serial1><V1>SERIAL</V1><V2>Pty</V2><V3/><V4/><V5>13,10</V5>"
    "<V6>7</V6><V7>9600</V7><V8>None</V8><V9>8</V9><V10>1</V10><V11>Disabled</V11>"
    "<V12>Disabled</V12><V13>Enabled</V13><V14>Disabled</V14><V15>Enabled</V15></Serial1>"
    "</Serial>";

class SerialOverSocat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir.File("dev").c_str(), 0755), 0);
    // The link is made before socat starts, and its target b exists only once socat has created
    // its end.
    ASSERT_EQ(symlink(dir.File("b").c_str(), dir.File("dev/COM7").c_str()), 0);
    ASSERT_TRUE(socat.Start()) << quorin::testing::ReadFile(dir.File("socat.log"));
    pugi::xml_document doc;
    std::string err;
    ASSERT_TRUE(xml::LoadFromString(doc, kSerialElement, err)) << err;
    ASSERT_TRUE(manager.LoadFromXml(xml::Child(doc, "Serial"), err)) << err;
    // Renumber gives the port SerINo 0, which the handler records for each line.
    manager.Renumber();
    // The handler runs on the pump thread, so each shared vector is filled while holding mutex.
    manager.SetLineHandler(
        [this](TSerI* sender, int32_t port, bool, const std::string& line, int32_t) {
          std::lock_guard<std::mutex> lock(mutex);
          lines.push_back(line);
          channels.push_back(sender->SerINo());
          ports.push_back(port);
        });
  }

  std::size_t LineCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines.size();
  }
  // The peer does not block, so a write may take part of the text or none of it. The write is
  // retried from where it stopped until all is written or WaitUntil gives up.
  void Send(int fd, const std::string& text) {
    std::size_t done = 0;
    ASSERT_TRUE(WaitUntil([&] {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      return done == text.size();
    }));
  }
  // The result of WaitUntil is ignored, so whatever was read is returned even if wanted never
  // came, and the caller compares it.
  std::string ReadUntil(int fd, const std::string& wanted) {
    std::string got;
    WaitUntil([&] {
      char buf[1024];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      return got.find(wanted) != std::string::npos;
    });
    return got;
  }

  // dir is declared first because socat and manager are built from its paths, and so it is
  // destroyed last.
  TempDir dir;
  SocatPair socat{dir.File("a"), dir.File("b"), dir.File("socat.log")};
  TSerIManager manager{testing::SerialContext(dir.Path())};
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<int32_t> channels, ports;
};

}  // namespace quorin::testing
