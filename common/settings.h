// The writer's settings document QUORIN.XML: the pugixml document kept in
// memory for the program's lifetime, its element lookup, the read and save
// sequences, and the program values of the elements General, Email, Logo and
// Color. Elements that other parts of the writer own (Serial, Filters2,
// Scheduler, DatFile) are reached through hooks, so this module depends on
// none of them. Use it only on the user-interface thread.
#pragma once

#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "common/colors.h"
#include "common/settingsnames.h"

namespace quorin {

struct TGeneralSettings {
  std::string PhotoDirectory;
  std::string HardCopyPrinter;
  bool HardCopyEnabled = false;
  // Comma-separated colour groups that are never printed.
  std::string HardCopyDisableGroups;
  // Its salted hash (a plain text from an older file until the next save);
  // empty means no password.
  std::string ExitPassword;
  bool PrintAllLines = false;
};

struct TEmailSettings {
  std::string SmtpServer;
  std::string SmtpUserId;
  std::string FromAddress;
  std::string ReplyTo;
};

// The About box's label texts and the print footers. The About texts start
// as the About window's own; the writer copies the window's labels in before
// reading and sets them from here after.
struct TLogoSettings {
  std::string AboutBoxText1 = "QUORIN";
  std::string AboutBoxText2 = "Line logger for alarm and monitoring systems";
  std::string AboutBoxText3 = "Records, shows, prints and forwards the lines";
  std::string AboutBoxText4 = "that other equipment emits.";
  std::string AboutBoxText5;
  std::string AboutBoxText7;
  std::string AboutBoxText8;
  std::string PrintFooter1 = "Printed by QUORIN";
  std::string PrintFooter2;
  std::string PrintFooter3;

  // The text of About label 1..5, 7 or 8; null for any other number.
  std::string* AboutBoxText(int labelNumber);
};

// One element owned elsewhere. The node handed over is never null. Either
// function may be left empty: the element is then kept exactly as loaded.
struct TSettingsSection {
  std::function<bool(pugi::xml_node node, std::string& errorText)> LoadFromXml;
  std::function<void(pugi::xml_node node)> SaveToXml;
};

struct TSettingsHooks {
  // Port manager. Its error text on reading is not shown to anybody.
  TSettingsSection Serial;
  // Filter groups; a false from LoadFromXml ends the read with its text.
  TSettingsSection Filters2;
  // Schedules; the element is emptied before SaveToXml. A false from
  // LoadFromXml ends the read with its text.
  TSettingsSection Scheduler;
  // The store's WriteDatFileNode. The store reads DatFile itself when it
  // opens (hand it DatFileNode()), so there is no reading hook here.
  std::function<void(pugi::xml_node node)> WriteDatFile;
};

class TSettingsDocument {
 public:
  // dataDir ends in "/"; the document's file is dataDir + QUORIN.XML. The
  // colour tables belong to whoever paints lines; this document loads them
  // and writes them back.
  TSettingsDocument(std::string dataDir, TColorTables& colors);
  TSettingsDocument(const TSettingsDocument&) = delete;
  TSettingsDocument& operator=(const TSettingsDocument&) = delete;

  const std::string& FileName() const { return fileName_; }
  const std::string& DataDir() const { return dataDir_; }

  pugi::xml_document& Document() { return *doc_; }
  // The root element, created as QuorinRoot in an empty document.
  pugi::xml_node Root();
  // The root's child of that name (ignoring case), appended when missing.
  pugi::xml_node ConfigNode(std::string_view name);
  // The DatFile element that the store reads and writes.
  pugi::xml_node DatFileNode() { return ConfigNode("DatFile"); }

  // Parses a file or a text into the document. On failure the document
  // stays as it was and errorText names the file and the fault. Nodes taken
  // from the document before a successful load are no longer valid.
  bool Load(const std::string& path, std::string& errorText);
  bool LoadFromString(std::string_view data, std::string& errorText);

  // Reads every element of the loaded document into the program values and
  // through the hooks. The reader calls it without hooks.
  bool ReadValues(std::string& errorText);
  // Load(FileName()) then ReadValues.
  bool ReadConfig(std::string& errorText);
  // ReadConfig with the text the writer shows when its start fails:
  // "Error while reading <file>" CRLF "<kind>: <message>".
  bool LoadConfig(std::string& errorText);

  // Rebuilds every element from the program values and the hooks, in memory.
  void RebuildElements();
  // Rebuilds only Filters2, in memory.
  void SaveFilterGroups();
  // RebuildElements, then the document as the file holds it.
  std::string SaveToString();
  // RebuildElements, then the whole document written to FileName() through
  // a temporary file; on failure the old file stays as it was. groupNote
  // as WritePrivateFileAtomic gives it: the file's group could not be kept.
  bool SaveConfig(std::string& errorText, std::string* groupNote = nullptr);

  TGeneralSettings General;
  TEmailSettings Email;
  TLogoSettings Logo;
  TSettingsHooks Hooks;
  // In: the store's current name. After ReadValues: DatFile/ChannelName
  // when that is filled, else the older ChannelName directly under the root
  // when present, else unchanged. Hand it to the store after the store's
  // open, so an old document that names the channel only under the root
  // keeps its name; the next save writes it into DatFile.
  std::string ChannelName;

 private:
  bool LoadData(std::string_view data, std::string& reason);
  void ReadLogo();
  void ReadEmail();
  void ReadGeneral();
  void WriteLogo();
  void WriteEmail();
  void WriteGeneral();

  std::string dataDir_;
  std::string fileName_;
  TColorTables& colors_;
  std::unique_ptr<pugi::xml_document> doc_;
};

}  // namespace quorin
