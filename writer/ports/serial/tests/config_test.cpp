/*
 * Tests the text parsers for serial settings, the CreateChannel factory that turns a configuration
 * list into a port, and the TSerIManager that holds the channels together with their lists. The
 * position of a line in a list selects the setting, as laid out in SerialConfig. The manager tests
 * add, edit, back up, renumber and queue output, and they save to and load from the Serial XML
 * element. They check that lists which fail to build a working port are still kept and written
 * back unchanged. Every port comes from SerialContext, where the serial type is plugged into the
 * known port types.
 */
#include "writer/ports/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testsupport/test_support.h"
#include "common/xmldoc.h"
#include "writer/ports/serial/sericomport.h"
#include "writer/ports/serial/tests/serial_context.h"
#include "writer/ports/serimanager.h"
#include "writer/ports/tests/fake_port.h"

namespace quorin {
namespace {

// Builds a 15-line list in the order the factory reads it: 0 type, 1 name, 2 receive time-out, 3
// options, 4 line-end codes, 5 COM number, 6 baud, 7 parity, 8 data bits, 9 stop bits, then 10 CTS
// flow, 11 DSR flow, 12 DTR mode, 13 DSR sensitivity and 14 RTS mode, as the SerialLines test maps
// them.
TConfigList SerialConfig(const std::string& name, const std::string& com = "1",
                         const std::string& baud = "9600") {
  return {"SERIAL", name, "",         "",         "",         com,        baud,     "None",
          "8",      "1",  "Disabled", "Disabled", "Disabled", "Disabled", "Enabled"};
}

// A dynamic_cast on a reference throws std::bad_cast when the channel is not a TSerIComport, so a
// wrong port type fails the test with an exception.
TSerIComport& AsSerial(TSerI& port) {
  return dynamic_cast<TSerIComport&>(port);
}

// The same text is fed to all four parsers, and -1 means that parser must return false. The table
// shows that an empty text is accepted by every parser with its default, that 'toggle' is an RTS
// mode only, that '1,5' counts as 1.5 stop bits, and that upper or lower case does not matter.
TEST(SettingTexts, ParsersTable) {
  struct Case {
    const char* text;
    int parity, stop, dtr, rts;  // -1: refused
  } cases[] = {
      {"", pNoParity, sOneStopBit, dtr_Enable, rts_Enable},
      {"none", pNoParity, -1, -1, -1},
      {"n", pNoParity, -1, -1, -1},
      {"Odd", pOddParity, -1, -1, -1},
      {"EVEN", pEvenParity, -1, -1, -1},
      {"mark", pMarkParity, -1, -1, -1},
      {"Space", pSpaceParity, -1, -1, -1},
      {"1", -1, sOneStopBit, -1, -1},
      {"1.5", -1, sOne5StopBits, -1, -1},
      {"1,5", -1, sOne5StopBits, -1, -1},
      {"2", -1, sTwoStopBits, -1, -1},
      {"Disabled", -1, -1, dtr_Disable, rts_Disable},
      {"enabled", -1, -1, dtr_Enable, rts_Enable},
      {"Handshake", -1, -1, dtr_Handshake, rts_Handshake},
      {"toggle", -1, -1, -1, rts_Toggle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string err;
    TParities p;
    // Only the result and the output value are checked, so the shared err may pile up text across
    // calls without affecting the test.
    EXPECT_EQ(ParseParity(c.text, p, err), c.parity >= 0);
    if (c.parity >= 0) {
      EXPECT_EQ(p, c.parity);
    }
    TStopBits s;
    EXPECT_EQ(ParseStopBits(c.text, s, err), c.stop >= 0);
    if (c.stop >= 0) {
      EXPECT_EQ(s, c.stop);
    }
    TDTRModes d;
    EXPECT_EQ(ParseDtrMode(c.text, d, err), c.dtr >= 0);
    if (c.dtr >= 0) {
      EXPECT_EQ(d, c.dtr);
    }
    TRTSModes r;
    EXPECT_EQ(ParseRtsMode(c.text, r, err), c.rts >= 0);
    if (c.rts >= 0) {
      EXPECT_EQ(r, c.rts);
    }
  }
}

TEST(SettingTexts, ErrorTexts) {
  std::string err;
  TParities p = pOddParity;
  EXPECT_FALSE(ParseParity("bad", p, err));
  // The refused text is echoed in upper case, and each parser words its message differently; the
  // RTS one, for example, has no quotes around the value.
  EXPECT_EQ(err, "Illegal parity setting:'BAD'. Allowed: None, Odd, Even, Mark or Space");
  // p started as odd parity, so this shows that a refused text still resets the output to no
  // parity.
  EXPECT_EQ(p, pNoParity);
  TStopBits s;
  EXPECT_FALSE(ParseStopBits("3", s, err));
  EXPECT_EQ(err, "Illegal stop bit: '3'. Allowed: 1, 1.5 or 2");
  TDTRModes d;
  EXPECT_FALSE(ParseDtrMode("on", d, err));
  EXPECT_EQ(err, "Illegal DTR mode: 'ON'. Allowed: Disable, Enable, Handshake");
  TRTSModes r;
  EXPECT_FALSE(ParseRtsMode("on", r, err));
  EXPECT_EQ(err, "Illegal RTS mode: ON. Allowed: Disable, Enable, Handshake, Toggle");
  for (const char* on : {"1", "yes", "TRUE", "Enabled", "y"}) EXPECT_TRUE(ParseOnOff(on)) << on;
  // 'on' is not among the accepted words, so ParseOnOff reads it as off, like an empty text.
  for (const char* off : {"", "0", "Disabled", "no", "on"}) EXPECT_FALSE(ParseOnOff(off)) << off;
}

TEST(CreateChannel, CommonLines) {
  struct Case {
    const char* timeout;
    const char* options;
    const char* codes;
    double rxSeconds;
    bool trace;
    int cr, lf;
  } cases[] = {
      {"", "", "", 0, false, 13, 10},       {"60", "T", "10,13", 60, true, 10, 13},
      {"abc", "t", "x", 0, false, 13, 10},  {" 5", "ST", "300,10", 5, true, 44, 10},
      {"-1", "", ",59", -1, false, 13, 59}, {"7", "", "13", 7, false, 13, 10},
  };
  // Codes give CR then LF, and a missing or unreadable code keeps its default of 13 or 10, as 'x',
  // ',59' and '13' show. 300 is stored as 44, which is 300 minus 256.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes);
    TConfigList config = SerialConfig("S");
    config[2] = c.timeout;
    config[3] = c.options;
    config[4] = c.codes;
    std::unique_ptr<TSerI> port;
    std::string err;
    EXPECT_TRUE(CreateChannel(config, port, err, testing::SerialContext()));
    EXPECT_EQ(err, "");
    // RxTimeout is kept as a fraction of a day, so multiplying by 86400 gives seconds. '60' gives
    // 60, 'abc' gives 0, ' 5' with a leading space gives 5, and '-1' is kept as -1.
    EXPECT_DOUBLE_EQ(port->RxTimeout * 86400, c.rxSeconds);
    // Option 'T' turns tracing on, while lower-case 't' does not.
    EXPECT_EQ(port->TraceEnabled, c.trace);
    EXPECT_EQ(port->CRChar, c.cr);
    EXPECT_EQ(port->LFChar, c.lf);
    EXPECT_EQ(port->SerIName(), "S");
  }
}

// Every serial line here has a value other than the default, and the lower-case type 'serial' is
// still recognised.
TEST(CreateChannel, SerialLines) {
  TConfigList config = {"serial",  "S",       "",          "",        "",
                        "3",       "19200",   "even",      "7",       "2",
                        "Enabled", "Enabled", "Handshake", "Enabled", "Toggle"};
  std::unique_ptr<TSerI> port;
  std::string err;
  EXPECT_TRUE(CreateChannel(config, port, err, testing::SerialContext()));
  // Comport is the device wrapper inside the serial port; on the base port, PortNo and ParamText
  // report its port number and its baud.
  TComport& c = AsSerial(*port).Comport;
  EXPECT_EQ(c.Port(), 3);
  EXPECT_EQ(port->PortNo(), 3);
  EXPECT_EQ(c.Baud(), 19200);
  EXPECT_EQ(port->ParamText(), "19200");
  EXPECT_EQ(c.Parity, pEvenParity);
  EXPECT_EQ(c.Bits(), 7);
  EXPECT_EQ(c.StopBits, sTwoStopBits);
  EXPECT_TRUE(c.OutCTSFlowControl);
  EXPECT_TRUE(c.OutDSRFlowControl);
  EXPECT_EQ(c.DTRMode, dtr_Handshake);
  EXPECT_TRUE(c.DSRSensitivity);
  EXPECT_EQ(c.RTSMode, rts_Toggle);
}

// A baud that fails to convert makes CreateChannel return false, yet the port is still handed back
// with baud 0. err holds the conversion text, a blank line, and then the factory's line naming the
// type and the name.
TEST(CreateChannel, BadBaudGivesTheFactoryText) {
  std::unique_ptr<TSerI> port;
  std::string err;
  EXPECT_FALSE(
      CreateChannel(SerialConfig("Serial", "1", "96OO"), port, err, testing::SerialContext()));
  EXPECT_EQ(err,
            "Error converting '96OO' to integer value. Baudrate\r\n\r\n"
            "Error creating instance of I/O interface. \r\nType=SERIAL, Name=Serial");
  ASSERT_TRUE(port);
  EXPECT_EQ(AsSerial(*port).Comport.Baud(), 0);
}

// Three lines are bad at once: COM 'x', 9 data bits and RTS 'sometimes'. Only the RTS message,
// from the last line read, starts err; the port number falls to 0 and the data bits stay at 8.
TEST(CreateChannel, LastBadLineWinsAndBadBitsKeepEight) {
  TConfigList config = SerialConfig("S", "x", "9600");
  config[8] = "9";
  config[14] = "sometimes";
  std::unique_ptr<TSerI> port;
  std::string err;
  EXPECT_FALSE(CreateChannel(config, port, err, testing::SerialContext()));
  EXPECT_TRUE(err.starts_with("Illegal RTS mode: SOMETIMES."));
  EXPECT_EQ(AsSerial(*port).Comport.Bits(), 8);
  EXPECT_EQ(AsSerial(*port).Comport.Port(), 0);
}

// A type that is known but not built, or an unknown type, still yields a port and empty err. That
// port never opens, its Status keeps the reason through Open and Close, and WriteData reports
// success.
TEST(CreateChannel, TypesNotBuiltAndUnknownTypesGetAPortThatNeverOpens) {
  struct Case {
    const char* type;
    const char* status;
  } cases[] = {
      {"TCPSERVER", "Port type TCPSERVER is not available in this version"},
      {"mail", "Port type MAIL is not available in this version"},
      {"MODEM", "Unknown port type 'MODEM'"},
  };
  for (const Case& c : cases) {
    TConfigList config = SerialConfig("P");
    config[0] = c.type;
    std::unique_ptr<TSerI> port;
    std::string err;
    EXPECT_TRUE(CreateChannel(config, port, err, testing::SerialContext()));
    EXPECT_EQ(err, "");
    ASSERT_TRUE(port);
    port->Open(err);
    EXPECT_FALSE(port->IsOpen());
    EXPECT_EQ(port->Status(), c.status);
    port->Close();
    EXPECT_EQ(port->Status(), c.status);
    EXPECT_TRUE(port->WriteData("x", 1));
  }
}

// Each test gets a fresh manager on the shared serial context, and err starts empty, which matters
// because AddChannel fails when err already holds text.
class Manager : public ::testing::Test {
 protected:
  TSerIManager manager{testing::SerialContext()};
  std::string err;
};

TEST_F(Manager, UniqueNamesIgnoreCase) {
  EXPECT_TRUE(manager.AddChannel(SerialConfig("Serial"), err));
  EXPECT_TRUE(manager.AddChannel(SerialConfig("Serial"), err));
  EXPECT_TRUE(manager.AddChannel(SerialConfig("serial"), err));
  ASSERT_EQ(manager.Count(), 3);
  EXPECT_EQ(manager.Channels(0)->SerIName(), "Serial");
  EXPECT_EQ(manager.Channels(1)->SerIName(), "Serial2");
  EXPECT_EQ(manager.Channels(2)->SerIName(), "serial3");
  EXPECT_EQ((*manager.Configs(1))[1], "Serial2");
}

// A list of 14 lines is refused with a message and adds nothing. A list of 15 empty lines has an
// empty type and is accepted without creating a channel.
TEST_F(Manager, ShortAndEmptyTypeLists) {
  TConfigList shortList = SerialConfig("S");
  shortList.pop_back();
  EXPECT_FALSE(manager.AddChannel(shortList, err));
  EXPECT_EQ(err, "Too few lines in serial interface config");
  EXPECT_EQ(manager.Count(), 0);
  err.clear();
  TConfigList emptyType(15);
  EXPECT_TRUE(manager.AddChannel(emptyType, err));
  EXPECT_EQ(manager.Count(), 0);
  // Configs and Channels check their index and throw std::out_of_range, -1 included, while
  // RemoveChannel given a bad index does nothing.
  EXPECT_THROW(*manager.Configs(0), std::out_of_range);
  EXPECT_THROW(*manager.Channels(-1), std::out_of_range);
  manager.RemoveChannel(0);
  manager.RemoveChannel(-1);
}

// The result of AddChannel follows whether err is empty afterwards, so text left from an earlier
// call makes it return false even though the channel is still added.
TEST_F(Manager, CallersTextMakesAddFail) {
  err = "earlier";
  EXPECT_FALSE(manager.AddChannel(SerialConfig("S"), err));
  EXPECT_EQ(manager.Count(), 1);
}

// Applying the same list keeps the same port object, and a changed baud builds a new port and
// stores the new list. Renaming index 1 to 'serial' clashes with 'Serial' at index 0, so it gets a
// number, here serial2.
TEST_F(Manager, ApplyEditKeepsOrReplaces) {
  manager.AddChannel(SerialConfig("Serial"), err);
  manager.AddChannel(SerialConfig("Other"), err);
  TSerI* before = &*manager.Channels(0);
  EXPECT_TRUE(manager.ApplyChannelEdit(0, (*manager.Configs(0)), err));
  EXPECT_EQ(&*manager.Channels(0), before);

  EXPECT_TRUE(manager.ApplyChannelEdit(0, SerialConfig("Serial", "1", "4800"), err));
  EXPECT_EQ(manager.Channels(0)->SerIName(), "Serial");
  EXPECT_EQ(AsSerial(*manager.Channels(0)).Comport.Baud(), 4800);
  EXPECT_EQ((*manager.Configs(0))[6], "4800");

  EXPECT_TRUE(manager.ApplyChannelEdit(1, SerialConfig("serial"), err));
  EXPECT_EQ(manager.Channels(1)->SerIName(), "serial2");
}

TEST_F(Manager, BackupAndRestore) {
  manager.AddChannel(SerialConfig("A"), err);
  // BackupConfigs keeps a copy of the lists; RestoreConfigs rebuilds the channels from that copy,
  // undoing the add and the remove made after it.
  manager.BackupConfigs();
  manager.AddChannel(SerialConfig("B"), err);
  manager.RemoveChannel(0);
  manager.RestoreConfigs(err);
  ASSERT_EQ(manager.Count(), 1);
  EXPECT_EQ(manager.Channels(0)->SerIName(), "A");
}

TEST_F(Manager, RenumberAndLineHandler) {
  manager.AddChannel(SerialConfig("A"), err);
  manager.AddChannel(SerialConfig("B"), err);
  // SerINo stays 0 until Renumber gives each channel its index.
  EXPECT_EQ(manager.Channels(1)->SerINo(), 0);
  manager.Renumber();
  EXPECT_EQ(manager.Channels(1)->SerINo(), 1);
  int calls = 0;
  // The handler set on the manager receives the lines passed to every channel's DataReceived, so
  // two channels give two calls.
  manager.SetLineHandler([&](TSerI*, int32_t, bool, const std::string&, int32_t) { ++calls; });
  for (int i = 0; i < 2; ++i) {
    TSerI& p = *manager.Channels(i);
    p.DataReceived(&p, 1, false, "x\r", 2);
  }
  EXPECT_EQ(calls, 2);
}

TEST_F(Manager, DefaultSerial) {
  EXPECT_TRUE(manager.AddDefaultSerial(err));
  ASSERT_EQ(manager.Count(), 1);
  // The default serial list has 16 lines, one more than SerialConfig builds, with a 60 second
  // receive time-out and RTS enabled.
  EXPECT_EQ(manager.Configs(0)->size(), 16u);
  EXPECT_EQ(manager.Channels(0)->SerIName(), "Serial");
  EXPECT_DOUBLE_EQ(manager.Channels(0)->RxTimeout * 86400, 60);
  EXPECT_EQ(AsSerial(*manager.Channels(0)).Comport.RTSMode, rts_Enable);
}

TEST_F(Manager, QueueWriteLimits) {
  manager.AddChannel(SerialConfig("A"), err);
  // Channel index -1 is refused, and so is 1, since only index 0 exists; empty text is refused
  // too.
  EXPECT_FALSE(manager.QueueWrite("x", -1));
  EXPECT_FALSE(manager.QueueWrite("x", 1));
  EXPECT_FALSE(manager.QueueWrite("", 0));
  for (int i = 0; i < 1001; ++i) manager.QueueWrite("line" + std::to_string(i), 0);
  // Of 1001 lines only 1000 are queued and the last is line999, so lines past the limit are
  // dropped rather than pushing out older ones.
  EXPECT_EQ(manager.QueuedCount(0), 1000u);
  EXPECT_EQ(manager.Channels(0)->OutQueue.back(), "line999");
}

// doc must outlive the returned node, which points into it. A failed load is reported, but the
// lookup still runs and gives an empty node.
pugi::xml_node LoadSerial(pugi::xml_document& doc, const std::string& text) {
  std::string err;
  EXPECT_TRUE(xml::LoadFromString(doc, text, err)) << err;
  return xml::Child(doc, "Serial");
}

// Lines past 15, a non-ASCII byte, a type that is not built and an unknown type must all come back
// line for line.
TEST_F(Manager, SaveAndLoadRoundTripKeepsEveryList) {
  TConfigList serial = SerialConfig("S1", "2");
  serial.push_back("");
  serial.push_back("extra \xe9");
  TConfigList tcp = {"TCPSERVER", "Net", "", "", "", "10000", "", "", "", "", "", "", "", "", ""};
  TConfigList unknown = SerialConfig("U");
  unknown[0] = "MODEM";
  manager.AddChannel(serial, err);
  manager.AddChannel(tcp, err);
  manager.AddChannel(unknown, err);
  ASSERT_EQ(err, "");

  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("QuorinRoot");
  pugi::xml_node node = root.append_child("Serial");
  xml::AddText(node, "Stale", "x");
  manager.SaveToXml(node);
  EXPECT_EQ(std::string(node.first_child().name()), "Format");
  EXPECT_EQ(xml::ReadText(node, "Format", ""), "2");
  EXPECT_FALSE(xml::Child(node, "Stale"));
  EXPECT_EQ(xml::ReadText(xml::Child(node, "Serial2"), "V6", ""), "10000");

  pugi::xml_document reread;
  // Going through a string checks the saved text itself rather than only the nodes in memory.
  ASSERT_TRUE(xml::LoadFromString(reread, xml::SaveToString(doc), err)) << err;
  pugi::xml_node serialNode = xml::Child(xml::Child(reread, "QuorinRoot"), "Serial");
  TSerIManager loaded{testing::SerialContext()};
  EXPECT_TRUE(loaded.LoadFromXml(serialNode, err)) << err;
  ASSERT_EQ(loaded.Count(), 3);
  EXPECT_EQ(*loaded.Configs(0), serial);
  EXPECT_EQ(*loaded.Configs(1), tcp);
  EXPECT_EQ(*loaded.Configs(2), unknown);
  EXPECT_EQ(loaded.Channels(1)->Status(), "Port type TCPSERVER is not available in this version");
}

// Without a Format element a list has 12 lines and lacks the time-out, options and codes. Loading
// inserts three empty lines after the name, so V3 becomes the COM number and the list grows to 15.
TEST_F(Manager, OlderFormatGetsThreeLinesAfterTheName) {
  pugi::xml_document doc;
  pugi::xml_node node = LoadSerial(doc,
                                   "<Serial><Serial1><V1>SERIAL</V1><V2>S1</V2><V3>2</V3>"
                                   "<V4>4800</V4><V5>None</V5><V6>8</V6><V7>1</V7>"
                                   "<V8>Disabled</V8><V9>Disabled</V9><V10>Disabled</V10>"
                                   "<V11>Disabled</V11><V12>Enabled</V12></Serial1></Serial>");
  EXPECT_TRUE(manager.LoadFromXml(node, err)) << err;
  ASSERT_EQ(manager.Count(), 1);
  TSerIComport& port = AsSerial(*manager.Channels(0));
  EXPECT_EQ(port.Comport.Port(), 2);
  EXPECT_EQ(port.Comport.Baud(), 4800);
  EXPECT_EQ(port.RxTimeout, 0);
  EXPECT_FALSE(port.TraceEnabled);
  EXPECT_EQ(port.CRChar, 13);
  EXPECT_EQ(port.LFChar, 10);
  EXPECT_EQ(manager.Configs(0)->size(), 15u);
  EXPECT_EQ((*manager.Configs(0))[2], "");

  pugi::xml_document out;
  pugi::xml_node saved = out.append_child("Serial");
  // Saving writes the upgraded layout, Format 2, so the COM number moves from V3 to V6.
  manager.SaveToXml(saved);
  EXPECT_EQ(xml::ReadText(saved, "Format", ""), "2");
  EXPECT_EQ(xml::ReadText(xml::Child(saved, "Serial1"), "V6", ""), "2");
}

TEST_F(Manager, BadPortsDoNotDropTheOnesAfterThem) {
  // A short list, a bad baud rate and non-numbers: every list comes back.
  pugi::xml_document doc;
  pugi::xml_node node = LoadSerial(
      doc,
      "<Serial><Format>2</Format>"
      "<Serial1><V1>SERIAL</V1><V2>Short</V2><V3>x</V3></Serial1>"
      "<Serial2><V1>SERIAL</V1><V2>Bad</V2><V3/><V4/><V5>a,b</V5><V6>one</V6><V7>96OO</V7>"
      "<V8>None</V8><V9>99999</V9><V10>1</V10><V11/><V12/><V13/><V14/><V15/></Serial2>"
      "<Serial3><V1>SERIAL</V1><V2>Good</V2><V3/><V4/><V5/><V6>3</V6><V7>9600</V7>"
      "<V8>None</V8><V9>8</V9><V10>1</V10><V11/><V12/><V13/><V14/><V15/></Serial3>"
      "</Serial>");
  // Loading goes on past failing lists. It returns false with every message collected in err, yet
  // keeps all three lists, and the short one shows its message as its Status.
  EXPECT_FALSE(manager.LoadFromXml(node, err));
  EXPECT_NE(err.find("Too few lines in serial interface config"), std::string::npos);
  EXPECT_NE(err.find("Error converting '96OO' to integer value. Baudrate"), std::string::npos);
  ASSERT_EQ(manager.Count(), 3);
  EXPECT_EQ(manager.Channels(0)->Status(), "Too few lines in serial interface config");
  EXPECT_EQ(manager.Configs(0)->size(), 3u);
  EXPECT_EQ(manager.Channels(2)->SerIName(), "Good");
  EXPECT_EQ(AsSerial(*manager.Channels(2)).Comport.Port(), 3);

  pugi::xml_document out;
  pugi::xml_node saved = out.append_child("Serial");
  // Each list is written back exactly as loaded, including the short one and the unconvertible
  // baud.
  manager.SaveToXml(saved);
  EXPECT_EQ(xml::ReadText(xml::Child(saved, "Serial1"), "V3", "?"), "x");
  EXPECT_EQ(xml::ReadText(xml::Child(saved, "Serial2"), "V7", ""), "96OO");
  EXPECT_EQ(xml::ReadText(xml::Child(saved, "Serial3"), "V2", ""), "Good");
}

// A list whose type line is empty builds no channel but keeps its place. On saving, the two parked
// lists return as Serial1 and Serial3 around Good, and no fourth element is added.
TEST_F(Manager, ListsWithAnEmptyTypeLineAreIgnoredButSavedWhereTheyStood) {
  const std::string empty =
      "<V1/><V2>Parked</V2><V3/><V4/><V5/><V6>4</V6><V7>9600</V7><V8>None</V8><V9>8</V9>"
      "<V10>1</V10><V11/><V12/><V13/><V14/><V15/>";
  const std::string good =
      "<V1>SERIAL</V1><V2>Good</V2><V3/><V4/><V5/><V6>3</V6><V7>9600</V7><V8>None</V8>"
      "<V9>8</V9><V10>1</V10><V11/><V12/><V13/><V14/><V15/>";
  pugi::xml_document doc;
  pugi::xml_node node =
      LoadSerial(doc, "<Serial><Format>2</Format><Serial1>" + empty + "</Serial1><Serial2>" + good +
                          "</Serial2><Serial3>" + empty + "</Serial3></Serial>");
  EXPECT_TRUE(manager.LoadFromXml(node, err)) << err;
  ASSERT_EQ(manager.Count(), 1);
  EXPECT_EQ(manager.Channels(0)->SerIName(), "Good");

  pugi::xml_document out;
  pugi::xml_node saved = out.append_child("Serial");
  manager.SaveToXml(saved);
  EXPECT_EQ(xml::ReadText(xml::Child(saved, "Serial1"), "V2", ""), "Parked");
  EXPECT_EQ(xml::ReadText(xml::Child(saved, "Serial1"), "V1", "?"), "");
  EXPECT_EQ(xml::ReadText(xml::Child(saved, "Serial2"), "V2", ""), "Good");
  EXPECT_EQ(xml::ReadText(xml::Child(saved, "Serial3"), "V2", ""), "Parked");
  EXPECT_FALSE(xml::Child(saved, "Serial4"));
}

// OpenAll returns true even when no port opens, and the reason is kept in each Status. With no
// dev/COM99 under the data directory, port 99 maps to /dev/ttyS98, one below its number. A
// negative baud and port 0 are refused before any device is tried, and CloseAll sets Status to
// Closed.
TEST_F(Manager, OpenAllReportsWhyTheDeviceDidNotOpen) {
  testing::TempDir dir;
  TSerIManager m{testing::SerialContext(dir.Path())};
  m.AddChannel(SerialConfig("Gone", "99"), err);
  m.AddChannel(SerialConfig("Negative", "1", "-9600"), err);
  m.AddChannel(SerialConfig("Zero", "0"), err);
  EXPECT_TRUE(m.OpenAll(err));
  EXPECT_EQ(m.OpenCount(), 0);
  EXPECT_TRUE(m.Channels(0)->Status().starts_with("Open failed: /dev/ttyS98: "));
  EXPECT_EQ(m.Channels(1)->Status(), "Open failed: COM1: illegal baud rate -9600");
  EXPECT_EQ(m.Channels(2)->Status(), "Open failed: COM0: illegal COM port number 0");
  m.CloseAll();
  EXPECT_EQ(m.Channels(0)->Status(), "Closed");
}

}  // namespace
}  // namespace quorin
