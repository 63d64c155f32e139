/*
 * Implements the action jobs. Each Process works only through the job's TActionContext: sound
 * player, job services, program starter and error log. Each SaveToXml writes the base TFilter
 * fields first and then its own, and each LoadFromXml reads them back in the same way. Every
 * missing child falls back to a default, and some of these defaults differ from a new job's member
 * values. Run program logs a failed start once until a later start succeeds, and Write Line logs
 * only its first failed queueing.
 */
#include "writer/actions/jobs.h"

#include <cmath>
#include <cstdio>

#include "common/datetime.h"
#include "common/text.h"
#include "common/xmldoc.h"
#include "platform/programs.h"
#include "writer/actions/sound.h"

namespace quorin {

void SaveLineList(pugi::xml_node node, const std::vector<std::string>& lines,
                  const std::string& prefix) {
  pugi::xml_node list = node.append_child("Lines");
  // Children are named prefix plus an index from 0, such as Line0 and Line1. The loader ignores
  // these names and relies on child order.
  for (size_t i = 0; i < lines.size(); ++i)
    xml::AddText(list, prefix + std::to_string(i), lines[i]);
}

void LoadLineList(pugi::xml_node node, std::vector<std::string>& lines) {
  lines.clear();
  const pugi::xml_node list = xml::Child(node, "Lines");
  for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) lines.push_back(xml::NodeText(c));
}

// Play sound

void TPJPlayWav::Process(int, int, const std::string&) {
  // Without a file name or a sound service, the job does nothing.
  if (!WavFile.empty() && context_.Sound) context_.Sound->PlayWavFile(WavFile);
}

void TPJPlayWav::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  xml::AddText(node, "WavFile", WavFile);
}

void TPJPlayWav::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  WavFile = xml::ReadText(node, "WavFile", "");
}

// Insert line

void TPJInsertLine::Process(int, int, const std::string&) {
  TJobServices& services = context_.JobServices();
  for (const std::string& l : Lines) {
    // Each line is copied before ReplaceLX, so the stored Lines keep their placeholders for the
    // next run.
    std::string s = l;
    if (ReplaceLX) services.ReplaceLX(s);
    services.PostLine(s);
  }
}

void TPJInsertLine::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  SaveLineList(node, Lines, "Line");
  xml::AddBool(node, "ReplaceLX", ReplaceLX);
}

void TPJInsertLine::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  LoadLineList(node, Lines);
  // A missing ReplaceLX child loads as true, unlike the false member default of a new job.
  ReplaceLX = xml::ReadBool(node, "ReplaceLX", true);
}

// Run program

bool TPJRun::HasSettings() const {
  // The Params flags alone do not count as settings; only a non-empty text field does.
  return !App.empty() || !Params.empty() || !Dir.empty() || !ShowOption.empty();
}

int TPJRun::ShowCommand(const std::string& showOption) {
  static const struct {
    const char* Name;
    int Command;
  } kShow[] = {{"HIDE", 0},          {"MAXIMIZE", 3},       {"MINIMIZE", 6},
               {"RESTORE", 9},       {"SHOW", 5},           {"SHOWDEFAULT", 10},
               {"SHOWMAXIMIZED", 3}, {"SHOWMINIMIZED", 2},  {"SHOWMINNOACTIVE", 7},
               {"SHOWNA", 8},        {"SHOWNOACTIVATE", 4}, {"SHOWNORMAL", 1}};
  const std::string u = UpperCase(showOption);
  for (const auto& s : kShow)
    if (u == s.Name) return s.Command;
  // Empty or unknown text gives 10, the same value as SHOWDEFAULT.
  return 10;
}

namespace {

// The date-time as the parameter shows it: blanks become "_", and the time
// is left out at exactly midnight.
std::string ParamDateTime(TDateTime value) {
  // A value with no fraction is exactly midnight, so only the date is written. Blanks become "_"
  // so the argument holds no spaces.
  std::string s = value == std::floor(value) ? DateText(value) : DateTimeText(value);
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

}  // namespace

std::vector<std::string> TPJRun::Arguments(int channel, int port, const std::string& line) const {
  std::vector<std::string> args;
  // Arguments follow a fixed order whatever the flags' order in the settings, which keeps
  // positions stable for the called program.
  if (ParamsIFNo) args.push_back("IFNo=" + std::to_string(channel));
  if (ParamsPortNo) args.push_back("PortNo=" + std::to_string(port));
  if (ParamsDateTime) args.push_back("DateTime=" + ParamDateTime(DateTime));
  if (ParamsBlinking) args.push_back("Blink=" + std::to_string(Blink ? 1 : 0));
  if (ParamsLineText) {
    // Double quotes around the line are quoting, not text; any other
    // delimiter is passed on as written.
    const std::string delim = ParamsLineTextDelim == "\"" ? std::string() : ParamsLineTextDelim;
    args.push_back(ParamsLinePrefix + delim + line + delim);
  }
  for (std::string& a : SplitParameters(Params)) args.push_back(std::move(a));
  return args;
}

void TPJRun::Process(int channel, int port, const std::string& line) {
  if (App.empty()) return;
  // The context's starter is used when one is set; otherwise the system starter is used.
  ProgramStarter& starter = context_.Programs ? *context_.Programs : SystemProgramStarter();
  const int result =
      starter.ShellStartArgs(App, Arguments(channel, port, line), Dir, ShowCommand(ShowOption));
  // A result below kShellStarted counts as a failure. A success clears the flag, so the next
  // failure is logged again.
  if (result >= kShellStarted) {
    failureLogged_ = false;
  } else if (!failureLogged_) {
    // Once until it starts again, so a flood of lines does not flood the log.
    failureLogged_ = true;
    context_.LogError("Run program job could not start \"" + App + "\"", "TPJRun.Process",
                      "error " + std::to_string(result));
  }
}

void TPJRun::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  xml::AddText(node, "App", App);
  xml::AddText(node, "Params", Params);
  xml::AddBool(node, "ParamsIFNo", ParamsIFNo);
  xml::AddBool(node, "ParamsPortNo", ParamsPortNo);
  xml::AddBool(node, "ParamsDateTime", ParamsDateTime);
  xml::AddBool(node, "ParamsBlinking", ParamsBlinking);
  xml::AddBool(node, "ParamsLineText", ParamsLineText);
  xml::AddText(node, "ParamsLineTextDelim", ParamsLineTextDelim);
  xml::AddText(node, "ParamsLinePrefix", ParamsLinePrefix);
  xml::AddText(node, "Dir", Dir);
  xml::AddText(node, "ShowOption", ShowOption);
}

void TPJRun::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  App = xml::ReadText(node, "App", "");
  Params = xml::ReadText(node, "Params", "");
  ParamsIFNo = xml::ReadBool(node, "ParamsIFNo", false);
  ParamsPortNo = xml::ReadBool(node, "ParamsPortNo", false);
  ParamsDateTime = xml::ReadBool(node, "ParamsDateTime", false);
  ParamsBlinking = xml::ReadBool(node, "ParamsBlinking", false);
  ParamsLineText = xml::ReadBool(node, "ParamsLineText", false);
  ParamsLineTextDelim = xml::ReadText(node, "ParamsLineTextDelim", "");
  ParamsLinePrefix = xml::ReadText(node, "ParamsLinePrefix", "");
  Dir = xml::ReadText(node, "Dir", "");
  ShowOption = xml::ReadText(node, "ShowOption", "");
}

// Printer switches and Print Line

void TPJEnableHardCopy::Process(int, int, const std::string&) {
  context_.JobServices().SetHardCopyEnabled(true);
  // The status bar is refreshed after the switch so it shows the new printer state.
  context_.JobServices().UpdateStatusBar();
}

void TPJDisableHardCopy::Process(int, int, const std::string&) {
  context_.JobServices().SetHardCopyEnabled(false);
  context_.JobServices().UpdateStatusBar();
}

void TPJPrintLine::Process(int, int, const std::string& line) {
  context_.JobServices().PrintLine(line);
}

// Say

void TPJSay::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  xml::AddText(node, "Say", Say);
}

void TPJSay::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  Say = xml::ReadText(node, "Say", "");
}

// SMS switches

void TPJSMSSwitch::Process(int, int, const std::string&) {
  TJobServices& services = context_.JobServices();
  // A delay of 0 seconds switches at once (a countdown of 0 would be none).
  if (!DelayEnabled || DelaySeconds <= 0) {
    services.SetSmsEnabled(On);
  } else {
    // A running countdown in that direction is only replaced by a shorter one. Running 100 with a
    // delay of 180 keeps 100, and running 200 becomes 180. A result of 0 means none is running, so
    // the delay is set.
    const int64_t running = services.SmsCountdown(On);
    if (running == 0 || DelaySeconds < running) services.SetSmsCountdown(On, DelaySeconds);
  }
  services.UpdateStatusBar();
}

void TPJSMSSwitch::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  xml::AddBool(node, "DelayEnabled", DelayEnabled);
  xml::AddInt(node, "DelaySeconds", DelaySeconds);
}

void TPJSMSSwitch::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  DelayEnabled = xml::ReadBool(node, "DelayEnabled", false);
  // A missing DelaySeconds loads as 180, while a new job starts at 0.
  DelaySeconds = xml::ReadInt(node, "DelaySeconds", 180);
}

// Write Line

std::string TPJWriteLine::NmeaChecksum(const std::string& text) {
  unsigned x = 0;
  // XOR starts at the second character, so a leading "$" is left out. For example, "$AB" gives
  // 0x41 XOR 0x42 = 0x03, so "*03". Text of one character or less gives "*00".
  for (size_t i = 1; i < text.size(); ++i) x ^= static_cast<unsigned char>(text[i]);
  char buf[4];
  // Each term is an unsigned char, so x stays at or below 0xFF and "*XX" plus the terminator fits
  // in 4 bytes.
  std::snprintf(buf, sizeof buf, "*%02X", x);
  return buf;
}

void TPJWriteLine::Send(std::string s) {
  if (s.empty()) return;
  TJobServices& services = context_.JobServices();
  // The order is: LX replacement, upper case, then the checksum. The checksum therefore covers the
  // upper-cased text but not the CR or LF added after it.
  if (ReplaceLX) services.ReplaceLX(s);
  if (UpperCase) s = quorin::UpperCase(s);
  if (NMEAChecksum) s += NmeaChecksum(s);
  // The text is checked again after the rewriting steps, so a text they leave empty is not queued.
  if (s.empty()) return;
  if (AddCR) s += '\r';
  if (AddLF) s += '\n';
  if (services.QueueWrite(s, IFNo)) return;
  if (!failureLogged_) {
    failureLogged_ = true;
    context_.LogError("Write Line job could not queue its text for I/O interface " +
                          std::to_string(int64_t{IFNo} + 1),
                      "TPJWriteLine.Process", "no such port, or its output queue is full");
  }
}

void TPJWriteLine::Process(int, int, const std::string& line) {
  // A negative port index turns the job off entirely.
  if (IFNo < 0) return;
  // The incoming line goes first, then each configured line, each through the same Send rules.
  if (EchoLine) Send(line);
  for (const std::string& l : Lines) Send(l);
}

void TPJWriteLine::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  SaveLineList(node, Lines, "L");
  xml::AddInt(node, "IFNo", IFNo);
  xml::AddBool(node, "AddCR", AddCR);
  xml::AddBool(node, "AddLF", AddLF);
  xml::AddBool(node, "EchoLine", EchoLine);
  xml::AddBool(node, "ReplaceLX", ReplaceLX);
  xml::AddBool(node, "UpperCase", UpperCase);
  xml::AddBool(node, "NMEAChecksum", NMEAChecksum);
}

void TPJWriteLine::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  LoadLineList(node, Lines);
  // A missing IFNo loads as port 0.
  IFNo = xml::ReadInt(node, "IFNo", 0);
  // Missing AddCR and AddLF children load as false, although a new job defaults both to true.
  AddCR = xml::ReadBool(node, "AddCR", false);
  AddLF = xml::ReadBool(node, "AddLF", false);
  EchoLine = xml::ReadBool(node, "EchoLine", false);
  ReplaceLX = xml::ReadBool(node, "ReplaceLX", false);
  UpperCase = xml::ReadBool(node, "UpperCase", false);
  NMEAChecksum = xml::ReadBool(node, "NMEAChecksum", false);
}

}  // namespace quorin
