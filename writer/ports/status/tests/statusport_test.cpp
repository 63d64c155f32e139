#include "writer/ports/status/statusport.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <sstream>

#include "common/utils.h"
#include "writer/ports/tests/net_helpers.h"

namespace quorin {
namespace {

TEST(StatusLines, MemoryFiguresStandAtTheirColumns) {
  TMemoryFigures f{42, 1, 22, 333, 4444, 55555};
  EXPECT_EQ(MemoryLine(f),
            "Mem:42%  1             22             333            4444           55555"
            " %,Avail,TotPage,AvailPage,TotVirt,AvailVirt");
  // A figure longer than its room pushes the next one on by one blank.
  f.AvailPhys = 12345678901234567ULL;
  EXPECT_EQ(MemoryLine(f).substr(0, 34), "Mem:42%  12345678901234567 22     ");
  // A figure that ends just before the next one's column: still a blank.
  // 128 TiB, the usual address-space limit, is as wide as its room.
  const TMemoryFigures wide{
      100, 1234567890123, 12345678901234, 12345678901234, 140737488355328, 140737137029120};
  EXPECT_EQ(MemoryLine(wide),
            "Mem:100% 1234567890123 12345678901234 12345678901234 140737488355328 "
            "140737137029120 %,Avail,TotPage,AvailPage,TotVirt,AvailVirt");
}

TEST(StatusLines, MemoryFiguresFromProcTexts) {
  const std::string meminfo =
      "MemTotal:       1000 kB\nMemFree:  100 kB\nMemAvailable:    250 kB\n"
      "SwapTotal:  500 kB\nSwapFree:  400 kB\n";
  TMemoryFigures f;
  ASSERT_TRUE(ParseMemoryFigures(meminfo, "Name:\tx\nVmSize:\t   300 kB\n", 1 << 20, f));
  EXPECT_EQ(f.LoadPercent, 75u);
  EXPECT_EQ(f.AvailPhys, 250u * 1024);
  EXPECT_EQ(f.TotalPageFile, 1500u * 1024);
  EXPECT_EQ(f.AvailPageFile, 650u * 1024);
  EXPECT_EQ(f.TotalVirtual, 1u << 20);
  EXPECT_EQ(f.AvailVirtual, (1u << 20) - 300u * 1024);
  EXPECT_FALSE(ParseMemoryFigures("", "", 1, f));
}

TEST(StatusLines, ProcessorLoadSinceThePreviousReading) {
  TCpuLoad load;
  load.Refresh("cpu  0 0 0 0 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0\nintr 5\n");
  // cpu0: 30 busy of 100; cpu1: 100 busy of 100 (iowait counts as idle).
  load.Refresh("cpu  120 0 10 60 10 0 0 0\ncpu0 20 0 10 60 10 0 0 0\ncpu1 100 0 0 0 0 0 0 0\n");
  EXPECT_EQ(CpuLines(load.Loads()),
            (std::vector<std::string>{"CPU0Load : 30%", "CPU1Load : 100%"}));
  EXPECT_EQ(CpuBar(load.Loads()), std::string(30, '#') + " 30%");
  EXPECT_EQ(CpuBar({0.0, 0.0}), " 0%");
  EXPECT_TRUE(CpuLines({0.5}).empty());
}

TEST(StatusLines, LocalFileSystemsOnceEach) {
  // Pseudo file systems are left out, a mount point on a device already
  // listed (a bind mount) counts once, and one that is gone is skipped.
  const std::string mounts =
      "proc /proc proc rw 0 0\n/dev/vda / ext4 rw 0 0\ntmpfs /dev/shm tmpfs rw 0 0\n"
      "/dev/vda / ext4 rw 0 0\n/dev/vdb /no\\040such ext4 rw 0 0\n";
  EXPECT_EQ(LocalMountPoints(mounts), std::vector<std::string>{"/"});
  EXPECT_EQ(DiskLine({{"/", 1536}, {"/data", 100}}), "/  1.50 KB /data  100 bytes free");
  EXPECT_EQ(DiskLine({}), "");
}

// The size text of a disk line read back as bytes.
double SizeBytes(const std::string& number, const std::string& unit) {
  static const std::vector<std::pair<std::string, int>> units = {
      {"bytes", 0}, {"KB", 10}, {"MB", 20}, {"GB", 30}, {"TB", 40}, {"PB", 50}};
  std::string digits;
  for (char c : number)
    if (c != ',') digits += c;
  for (const auto& [name, shift] : units)
    if (name == unit) return std::stod(digits) * static_cast<double>(uint64_t{1} << shift);
  return -1;
}

TEST(StatusPort, ReportsMemoryAndDisksThatMatchTheSystem) {
  TSerIStatus port(PortContextFor("/tmp/"));
  port.Interval = 3600;
  port.Options = "MD";
  testing::LineSink sink;
  sink.Attach(port);
  std::string error;
  port.Open(error);
  EXPECT_TRUE(port.IsOpen());
  ASSERT_TRUE(sink.WaitForCount(2));
  ASSERT_TRUE(testing::WaitUntil([&] { return port.Status().rfind("Waiting until ", 0) == 0; }));
  port.Close();
  EXPECT_EQ(port.Status(), "Inactive");
  const auto lines = sink.Lines();
  ASSERT_EQ(lines.size(), 2u);

  // Memory: the available figure against /proc/meminfo read now.
  std::istringstream mem(lines[0].substr(4));
  std::string load;
  uint64_t avail = 0, totalPage = 0;
  mem >> load >> avail >> totalPage;
  const std::string meminfo = testing::ReadFile("/proc/meminfo");
  TMemoryFigures now;
  ASSERT_TRUE(ParseMemoryFigures(meminfo, "", 1, now));
  EXPECT_NEAR(static_cast<double>(avail), static_cast<double>(now.AvailPhys),
              0.1 * static_cast<double>(now.TotalPageFile));
  EXPECT_EQ(totalPage, now.TotalPageFile);
  EXPECT_NE(lines[0].find(" %,Avail,TotPage,AvailPage,TotVirt,AvailVirt"), std::string::npos);

  // Disks: the root's free space against statvfs.
  ASSERT_EQ(lines[1].rfind("/  ", 0), 0u) << lines[1];
  ASSERT_EQ(lines[1].substr(lines[1].size() - 4), "free");
  std::istringstream disk(lines[1]);
  std::string point, number, unit;
  disk >> point >> number >> unit;
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs("/", &vfs), 0);
  const double free = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
  EXPECT_NEAR(SizeBytes(number, unit), free, 0.02 * free + 64.0 * (1 << 20));
}

TEST(StatusFactory, ReadsIntervalAndOptions) {
  TConfigList config = {"STATUS", "Pc", "", "", "", "6o", "MG", "", "", "", "", "", "", "", ""};
  std::string error;
  auto port = StatusPortType().Create(config, PortContextFor("/tmp/"), error);
  EXPECT_EQ(error, "Error converting '6o' to integer value. Cell contains status interval");
  EXPECT_EQ(dynamic_cast<TSerIStatus&>(*port).Options, "MG");
}

}  // namespace
}  // namespace quorin
