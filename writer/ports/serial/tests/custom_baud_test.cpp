// The exact line speed a serial port asks for, read back with the kernel's
// termios2; this file stays apart from <termios.h>, which clashes with it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/testsupport/test_support.h"
#include "writer/ports/serial/comport.h"

namespace quorin {
namespace {

TEST(LineSpeed, StandardAndNonStandardRatesReachTheDevice) {
  quorin::testing::TempDir dir;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  ASSERT_EQ(mkdir(dir.File("dev").c_str(), 0755), 0);
  ASSERT_EQ(symlink(ptsname(master), dir.File("dev/COM7").c_str()), 0);
  // The device keeps its settings between opens: a standard rate after an
  // exact one must set the receive speed as well.
  for (const int32_t rate : {9600, 115200, 250000, 31250, 1234567, 19200}) {
    SCOPED_TRACE(rate);
    TComport c(dir.Path());
    std::string err;
    ASSERT_TRUE(c.Open(7, rate, err)) << err;
    struct termios2 tio {};
    ASSERT_EQ(ioctl(c.Handle(), TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, static_cast<speed_t>(rate));
    EXPECT_EQ(tio.c_ispeed, static_cast<speed_t>(rate));
  }
  ::close(master);
}

}  // namespace
}  // namespace quorin
