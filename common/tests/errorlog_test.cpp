/*
 * Tests AppendLogLine: each call appends one CRLF-ended line of the form "date time:what in:where
 * due to:reason", dated by the clock it is given, and a path that cannot be written gives false
 * with the path in the error text instead of an exception.
 */
#include "common/errorlog.h"

#include <gtest/gtest.h>

#include "common/testsupport/test_support.h"

namespace quorin {
namespace {

using quorin::testing::ReadFile;
using quorin::testing::TempDir;

TEST(ErrorLog, AppendsDatedLinesWithCrlf) {
  TempDir dir;
  // A fixed clock makes the dates in the expected text exact.
  const FixedClock clock(TimePointFromDateTime(EncodeDateTime({2024, 3, 5, 14, 7, 9, 0})));
  std::string err;
  ASSERT_TRUE(AppendLogLine(dir.File("WRIERROR.TXT"), "Exception (EFoo)", "", "bad", err, clock));
  ASSERT_TRUE(AppendLogLine(dir.File("WRIERROR.TXT"), "w", "p", "r", err, clock));
  EXPECT_EQ(ReadFile(dir.File("WRIERROR.TXT")),
            "2024-03-05 14:07:09:Exception (EFoo) in: due to:bad\r\n"
            "2024-03-05 14:07:09:w in:p due to:r\r\n");
}

TEST(ErrorLog, UnwritablePathIsReportedNotThrown) {
  TempDir dir;
  std::string err;
  EXPECT_FALSE(AppendLogLine(dir.File("missing/WRIERROR.TXT"), "a", "b", "c", err));
  EXPECT_NE(err.find("missing/WRIERROR.TXT"), std::string::npos);
}

}  // namespace
}  // namespace quorin
