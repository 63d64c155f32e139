// The jobs that action rules (and schedules) run: Play sound, Insert line,
// Run program, Delete line, Enable/Disable printer, Say, SMS Enable/Disable,
// Print Line and Write Line. Each works on the line state handed to it and
// reaches the rest of the writer only through its TActionContext.
//
// Thread: user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/actions/actioncontext.h"
#include "writer/filters/filter.h"

namespace quorin {

class TActionJob : public TPJFilter {
 public:
  explicit TActionJob(TActionContext context) : context_(std::move(context)) {}
  const TActionContext& Context() const { return context_; }

 protected:
  TActionContext context_;
};

// A string list saved as children prefix0, prefix1, ... of "Lines" and
// loaded from every child of "Lines" in order, whatever its name.
void SaveLineList(pugi::xml_node node, const std::vector<std::string>& lines,
                  const std::string& prefix);
void LoadLineList(pugi::xml_node node, std::vector<std::string>& lines);

class TPJPlayWav : public TActionJob {
 public:
  using TActionJob::TActionJob;
  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Play sound"; }
  std::string ClassName() const override { return "TPJPlayWav"; }
  bool HasSettings() const override { return !WavFile.empty(); }

  std::string WavFile;
};

class TPJInsertLine : public TActionJob {
 public:
  using TActionJob::TActionJob;
  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Insert line"; }
  std::string ClassName() const override { return "TPJInsertLine"; }
  bool HasSettings() const override { return !Lines.empty(); }

  std::vector<std::string> Lines;
  bool ReplaceLX = false;
};

class TPJRun : public TActionJob {
 public:
  using TActionJob::TActionJob;
  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Run program"; }
  std::string ClassName() const override { return "TPJRun"; }
  bool HasSettings() const override;

  // The platform's show command for ShowOption (10 for an unknown text).
  static int ShowCommand(const std::string& showOption);
  // The arguments the program gets for one line, in order: IFNo=, PortNo=,
  // DateTime=, Blink=, the line text argument, then Params split at blanks
  // outside double quotes. The line text is always one argument (prefix,
  // then the line between its delimiters; a double-quote delimiter quotes
  // and is not passed on), whatever it holds.
  std::vector<std::string> Arguments(int channel, int port, const std::string& line) const;

  std::string App;
  std::string Params;
  bool ParamsIFNo = false;
  bool ParamsPortNo = false;
  bool ParamsDateTime = false;
  bool ParamsBlinking = false;
  bool ParamsLineText = false;
  std::string ParamsLineTextDelim = "\"";
  std::string ParamsLinePrefix = "Line=";
  std::string Dir;
  std::string ShowOption;

 private:
  bool failureLogged_ = false;
};

// The jobs without settings of their own.
class TPJDeleteLine : public TActionJob {
 public:
  using TActionJob::TActionJob;
  void Process(int, int, const std::string&) override { Text.clear(); }
  std::string DisplayName() const override { return "Delete line"; }
  std::string ClassName() const override { return "TPJDeleteLine"; }
  bool HasSettings() const override { return true; }
};

class TPJEnableHardCopy : public TActionJob {
 public:
  using TActionJob::TActionJob;
  void Process(int channel, int port, const std::string& line) override;
  std::string DisplayName() const override { return "Enable printer"; }
  std::string ClassName() const override { return "TPJEnableHardCopy"; }
  bool HasSettings() const override { return true; }
};

class TPJDisableHardCopy : public TActionJob {
 public:
  using TActionJob::TActionJob;
  void Process(int channel, int port, const std::string& line) override;
  std::string DisplayName() const override { return "Disable printer"; }
  std::string ClassName() const override { return "TPJDisableHardCopy"; }
  bool HasSettings() const override { return true; }
};

class TPJPrintLine : public TActionJob {
 public:
  using TActionJob::TActionJob;
  void Process(int channel, int port, const std::string& line) override;
  std::string DisplayName() const override { return "Print Line"; }
  std::string ClassName() const override { return "TPJPrintLine"; }
  bool HasSettings() const override { return true; }
};

// Holds a text to speak; speech is not part of this system, so it does nothing.
class TPJSay : public TActionJob {
 public:
  using TActionJob::TActionJob;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Say"; }
  std::string ClassName() const override { return "TPJSay"; }
  bool HasSettings() const override { return !Say.empty(); }

  std::string Say;
};

// SMS Enable (on) and SMS Disable: switch at once, or start (or shorten) the
// countdown of that direction.
class TPJSMSSwitch : public TActionJob {
 public:
  TPJSMSSwitch(TActionContext context, bool on) : TActionJob(std::move(context)), On(on) {}
  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  bool HasSettings() const override { return true; }

  const bool On;
  bool DelayEnabled = false;
  int32_t DelaySeconds = 0;
};

class TPJSMSEnable : public TPJSMSSwitch {
 public:
  explicit TPJSMSEnable(TActionContext context) : TPJSMSSwitch(std::move(context), true) {}
  std::string DisplayName() const override { return "SMS Enable"; }
  std::string ClassName() const override { return "TPJSMSEnable"; }
};

class TPJSMSDisable : public TPJSMSSwitch {
 public:
  explicit TPJSMSDisable(TActionContext context) : TPJSMSSwitch(std::move(context), false) {}
  std::string DisplayName() const override { return "SMS Disable"; }
  std::string ClassName() const override { return "TPJSMSDisable"; }
};

class TPJWriteLine : public TActionJob {
 public:
  using TActionJob::TActionJob;
  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Write Line"; }
  std::string ClassName() const override { return "TPJWriteLine"; }
  bool HasSettings() const override { return !(Lines.empty() && IFNo == 1); }

  // "*" and the two upper-case hexadecimal digits of the XOR of every
  // character after the first.
  static std::string NmeaChecksum(const std::string& text);

  std::vector<std::string> Lines;
  int32_t IFNo = 0;  // 0-based port index
  bool AddCR = true;
  bool AddLF = true;
  bool EchoLine = false;
  bool ReplaceLX = false;
  bool UpperCase = false;
  bool NMEAChecksum = false;

 private:
  void Send(std::string s);
  bool failureLogged_ = false;
};

}  // namespace quorin
