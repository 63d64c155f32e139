#include "writer/linefilters/services.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace quorin {
namespace {

// The real clock setter on a thread without the right to set the clock: it
// must say so, never claim success. The thread's effective CAP_SYS_TIME is
// dropped and checked gone before the call, so the machine's clock is never
// touched.
TEST(SystemClockSetter, ReportsTheMissingRight) {
  bool withoutRight = false;
  bool set = true;
  std::string errorText;
  std::thread worker([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    data[CAP_SYS_TIME / 32].effective &= ~(1u << (CAP_SYS_TIME % 32));
    data[CAP_SYS_TIME / 32].permitted &= ~(1u << (CAP_SYS_TIME % 32));
    if (::syscall(SYS_capset, &header, data) != 0) return;
    __user_cap_data_struct now[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, now) != 0) return;
    if (now[CAP_SYS_TIME / 32].effective & (1u << (CAP_SYS_TIME % 32))) return;
    withoutRight = true;
    TSystemClockSetter setter;
    set = setter.SetLocalDateTime(NowDateTime(), errorText);
  });
  worker.join();
  if (!withoutRight) GTEST_SKIP() << "the right to set the clock could not be dropped on a thread";
  EXPECT_FALSE(set);
  EXPECT_EQ(errorText,
            "The clock could not be set: Operation not permitted (the program lacks the right to "
            "set the system clock).");
}

}  // namespace
}  // namespace quorin
