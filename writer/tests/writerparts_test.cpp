/*
 * Checks that the writer assembly's port manager turns config lists into channels by their type
 * field and reports when a print client port exists. It also loads a Serial XML holding six port
 * types and checks that saving it gives back the same XML.
 */
#include <gtest/gtest.h>

#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"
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
  // A fifteen-field list reused across both channels, so the port in field 5 stays set when the
  // LPD channel is added.
  TConfigList config(15);
  config[0] = "TCPSERVER";
  config[1] = "Net";
  config[5] = "10000";
  ASSERT_TRUE(ports.Manager.AddChannel(config, error)) << error;
  EXPECT_EQ(ports.Manager.Channels(0)->ClassName(), "TSerITCPServer");
  // A TCP server alone does not count as a print client port.
  EXPECT_FALSE(ports.HasPrintClientPort());
  // The lowercase type still builds a channel that counts as a print client port.
  config[0] = "lpd";
  config[1] = "Print";
  config[6] = "127.0.0.1";
  ASSERT_TRUE(ports.Manager.AddChannel(config, error)) << error;
  EXPECT_TRUE(ports.HasPrintClientPort());
}

TEST(WriterPorts, TheNetworkAndMachinePortListsLoadAndSaveUnchanged) {
  // The six types as the port dialog writes them, with odd values kept as
  // typed; none of them opens while loading.
  const std::vector<TConfigList> lists = {
      {"TCPSERVER", "Srv", "60", "T", "13,10", "10000", "", "", "", "", "", "", "", "", ""},
      {"TCPCLIENT", "Cli", "", "", "", "5555", "127.0.0.1", "", "", "", "", "", "", "", ""},
      {"LPD", "Lpd", "", "", "", "515", "127.0.0.1", "P1", "", "P2", "", "", "", "", "", "P9"},
      {"PING", "Ping", "", "", "", "5000", "1000", "60", "S", "Server %s is up",
       "Server %s is down", "127.0.0.1", "", "::1", "host"},
      {"STATUS", "Pc", "", "", "", "60", "MCGD", "", "", "", "", "", "", "", ""},
      {"UDP", "Udp", "", "", "", "", "5x", "10.0.0.1", "", "DS", "", "", "", "", ""},
  };
  pugi::xml_document source;
  pugi::xml_node serial = source.append_child("Serial");
  xml::AddText(serial, "Format", "2");
  // Each port becomes a SerialN node with V1, V2, … children, one per field; the LPD list has
  // sixteen entries, so it gets a V16.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    pugi::xml_node port = serial.append_child(("Serial" + std::to_string(i + 1)).c_str());
    for (std::size_t j = 0; j < lists[i].size(); ++j)
      xml::AddText(port, "V" + std::to_string(j + 1), lists[i][j]);
  }
  testing::TempDir dir;
  TRecordingMessageBoxService messages;
  TWriterAssembly parts(dir.Path(), messages);
  TSerIManager& manager = parts.Ports.Manager;
  std::string error;
  // Loading goes on past the failed UDP conversion: the error text is filled in, yet all six
  // channels are still created.
  manager.LoadFromXml(serial, error);
  EXPECT_EQ(error,
            "Error converting '5x' to UDP Local port\r\n\r\nError creating instance of "
            "I/O interface. \r\nType=UDP, Name=Udp");
  ASSERT_EQ(manager.Count(), 6);
  const std::vector<std::string> classes = {"TSerITCPServer", "TSerITCPClient", "TSerILpdClient",
                                            "TSerIPing",      "TSerIStatus",    "TSerIUDP"};
  for (int32_t i = 0; i < 6; ++i) {
    // Each stored config equals its list as typed, including the unconvertible '5x'.
    EXPECT_EQ(*manager.Configs(i), lists[static_cast<std::size_t>(i)]);
    EXPECT_EQ(manager.Channels(i)->ClassName(), classes[static_cast<std::size_t>(i)]);
    EXPECT_FALSE(manager.Channels(i)->IsOpen());
  }
  pugi::xml_document saved;
  manager.SaveToXml(saved.append_child("Serial"));
  // The whole document is compared as a string, so node order and the Format entry must come back
  // exactly.
  EXPECT_EQ(xml::SaveToString(saved), xml::SaveToString(source));
}

}  // namespace
}  // namespace quorin
