/*
 * Tests CheckPortConfig against a table of port configuration lists. Each case is checked against
 * a fixed set of ports already configured. The returned error must be empty when the case is
 * accepted, or begin with the expected reason. The builders below set the keyword, the name and
 * the type-specific lines, and pad the list to kMinConfigLines, so only the fields under test
 * differ. The context's Types points at the port types the check may look up, and the NOSUCH case,
 * whose keyword is none of them, is expected to pass despite its bad values.
 */
#include "writer/ports/portcheck.h"

#include <gtest/gtest.h>

#include "writer/ports/ping/pingport.h"
#include "writer/ports/serial/sericomport.h"
#include "writer/ports/status/statusport.h"
#include "writer/ports/tcp/tcpclient.h"
#include "writer/ports/tcp/tcpserver.h"
#include "writer/ports/textfile/textfileport.h"
#include "writer/ports/udp/udpport.h"

namespace quorin {
namespace {

// Pads with empty lines up to kMinConfigLines; a list already that long comes back unchanged. The
// last table case skips this on purpose to reach the "Too few lines" error.
TConfigList List(TConfigList lines) {
  while (lines.size() < kMinConfigLines) lines.emplace_back();
  return lines;
}

TConfigList Serial(const std::string& com, const std::string& baud = "9600",
                   const std::string& bits = "8") {
  return List({"SERIAL", "S", "", "", "", com, baud, "None", bits, "1"});
}

TConfigList TcpServer(const std::string& port, const std::string& name = "T") {
  return List({"TCPSERVER", name, "", "", "", port});
}

// A TCP server with the common row's time-out and end-of-line codes.
TConfigList Common(const std::string& timeout, const std::string& codes) {
  return List({"TCPSERVER", "T", timeout, "", codes, "7002"});
}

TConfigList Udp(const std::string& port, const std::string& options, const std::string& name) {
  return List({"UDP", name, "", "", "", "", port, "", "", options});
}

TConfigList TextFile(const std::string& block, const std::string& delay) {
  return List({"TEXTFILE", "F", "", "", "", "*.txt", block, delay, "1000", "L", "0"});
}

// Values the port cannot use and ports that would take what another port
// has are refused with the reason; the values it can use pass.
TEST(PortCheck, BadValuesAndClashesAreRefused) {
  const std::vector<TPortType> types =
      PortTypesWith({SerialPortType(), TcpServerPortType(), TcpClientPortType(), UdpPortType(),
                     TextFilePortType(), PingPortType(), StatusPortType()});
  TPortContext context;
  // Only a pointer is stored, so types must stay alive through every CheckPortConfig call in the
  // loop.
  context.Types = &types;
  // These are the ports each case is compared with: COM3, TCP 7000, plain UDP 9000 and sharing UDP
  // 9100.
  const std::vector<TConfigList> others = {Serial("3"), TcpServer("7000", "Alarms"),
                                           Udp("9000", "", "Plain"), Udp("9100", "S", "Shared")};
  const struct {
    TConfigList config;
    std::string error;  // its start; empty: accepted
  } cases[] = {
      {Serial("4"), ""},
      {Serial("abc"), "Error converting 'abc' to integer value. Comport number"},
      {Serial("0"), "Comport number must be 1 to 8192"},
      {Serial("-2"), "Comport number must be 1 to 8192"},
      {Serial("99999"), "Comport number must be 1 to 8192"},
      {Serial("99999999999"), "Error converting '99999999999' to integer value. Comport number"},
      {Serial("4", "0"), "Baudrate must be 1 to 4000000"},
      {Serial("4", "9600", "9"), "Databits must be 5 to 8"},
      {Serial("3"), "COM3 is already used by the port \"S\""},
      {TcpServer("7001"), ""},
      {TcpServer("0"), "Port no. must be 1 to 65535"},
      {TcpServer("70000"), "Error converting '70000' to word (0-65535). Port no."},
      {TcpServer("7000"), "TCP port 7000 is already used by the port \"Alarms\""},
      {List({"TCPCLIENT", "C", "", "", "", "7000", ""}), "Missing remote host address"},
      {Udp("9000", "", "U"), "UDP port 9000 is already used by the port \"Plain\""},
      {Udp("9100", "S", "U"), ""},
      // One that does not share cannot bind beside one that does, nor the reverse.
      {Udp("9100", "", "U"), "UDP port 9100 is already used by the port \"Shared\""},
      {Udp("9000", "S", "U"), "UDP port 9000 is already used by the port \"Plain\""},
      {Udp("70000", "", "U"), "UDP Local port must be 0 to 65535"},
      {TextFile("0", "0"), "Block size must be larger than 0 bytes"},
      {TextFile("100", "-1"), "Block delay must not be negative"},
      {List({"PING", "P", "", "", "", "0", "1000", "60"}), "Ping timeout must be at least 1"},
      {List({"STATUS", "St", "", "", "", "-60", "M"}), "Status interval must be at least 1"},
      {Common("60", "10,13"), ""},
      {Common("", ",10"), ""},
      {Common("0", "0,255"), ""},
      {Common("", "300,10"), "CR Char must be 0 to 255"},
      {Common("", "13,-1"), "LF Char must be 0 to 255"},
      {Common("", "x,10"), "CR Char must be 0 to 255"},
      {Common("", "13,99999999999"), "LF Char must be 0 to 255"},
      {Common("-5", "13,10"), "Receive timeout must not be negative"},
      {List({"NOSUCH", "N", "-5", "", "300,x"}), ""},
      {{"SERIAL", "Short"}, "Too few lines in serial interface config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config[0] + " " + ConfigLine(c.config, 3) + " " + ConfigLine(c.config, 5) + " " +
                 ConfigLine(c.config, 6) + " " + ConfigLine(c.config, 7));
    const std::string error = CheckPortConfig(c.config, others, context);
    // When the case expects an empty error, the whole result must be empty; otherwise only the
    // first c.error.size() characters are compared, and the full error is printed if they differ.
    if (c.error.empty())
      EXPECT_EQ(error, "");
    else
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
  }
}

}  // namespace
}  // namespace quorin
