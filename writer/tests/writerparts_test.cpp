#include <gtest/gtest.h>

#include "common/testsupport/test_support.h"
#include "platform/messagebox.h"
#include "writer/writerassembly.h"

namespace quorin {
namespace {

TEST(WriterPorts, NetworkTypesAreBuiltAndThePrintClientIsFound) {
  testing::TempDir dir;
  TRecordingMessageBoxService messages;
  TWriterAssembly parts(dir.Path(), messages);
  TWriterPortsImpl& ports = parts.Ports;
  std::string error;
  TConfigList config(15);
  config[0] = "TCPSERVER";
  config[1] = "Net";
  config[5] = "10000";
  ASSERT_TRUE(ports.Manager.AddChannel(config, error)) << error;
  EXPECT_EQ(ports.Manager.Channels(0).ClassName(), "TSerITCPServer");
  EXPECT_FALSE(ports.HasPrintClientPort());
  config[0] = "lpd";
  config[1] = "Print";
  config[6] = "127.0.0.1";
  ASSERT_TRUE(ports.Manager.AddChannel(config, error)) << error;
  EXPECT_TRUE(ports.HasPrintClientPort());
}

}  // namespace
}  // namespace quorin
