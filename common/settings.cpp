/*
 * Keeps the settings as one XML document and moves values between it and the plain fields of
 * TSettingsDocument. Loading parses a file or string into a fresh document, which replaces the
 * current one only when parsing succeeds. ReadValues then copies the values out. The port, filter
 * group and scheduler sections go through optional hooks, used only when set. Saving runs the
 * other way: RebuildElements writes every field back into the document, which is then turned into
 * a string or written atomically as a private file. kLogoFields lists the logo texts once, for
 * reading, writing and lookup by label number.
 */
#include "common/settings.h"

#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "common/errorlog.h"
#include "common/fileio.h"
#include "common/text.h"
#include "common/xmldoc.h"

namespace quorin {
namespace {

// The About texts and footers in the order they are written.
struct LogoField {
  std::string_view name;
  // The member of TLogoSettings that holds this text, so one table serves reading into and writing
  // from any TLogoSettings.
  std::string TLogoSettings::*value;
  // Set for the About texts: these are trimmed on reading and are the only ones found by label
  // number.
  bool trimmed;
};
constexpr LogoField kLogoFields[] = {
    {"AboutBoxText1", &TLogoSettings::AboutBoxText1, true},
    {"AboutBoxText2", &TLogoSettings::AboutBoxText2, true},
    {"AboutBoxText3", &TLogoSettings::AboutBoxText3, true},
    {"AboutBoxText4", &TLogoSettings::AboutBoxText4, true},
    {"AboutBoxText5", &TLogoSettings::AboutBoxText5, true},
    {"AboutBoxText7", &TLogoSettings::AboutBoxText7, true},
    {"AboutBoxText8", &TLogoSettings::AboutBoxText8, true},
    {"PrintFooter1", &TLogoSettings::PrintFooter1, false},
    {"PrintFooter2", &TLogoSettings::PrintFooter2, false},
    {"PrintFooter3", &TLogoSettings::PrintFooter3, false},
};

}  // namespace

std::string* TLogoSettings::AboutBoxText(int labelNumber) {
  for (const LogoField& f : kLogoFields)
    if (f.trimmed && f.name.back() - '0' == labelNumber) return &(this->*f.value);
  return nullptr;
}

TSettingsDocument::TSettingsDocument(std::string dataDir, TColorTables& colors)
    : dataDir_(std::move(dataDir)),
      fileName_(dataDir_ + std::string(kSettingsFileName)),
      colors_(colors),
      doc_(std::make_unique<pugi::xml_document>()) {
  // The photo directory defaults to the data directory until the document names another.
  General.PhotoDirectory = dataDir_;
}

pugi::xml_node TSettingsDocument::Root() {
  pugi::xml_node root = doc_->document_element();
  // An empty document gets its root element here, so callers of Root always receive a node.
  if (!root) root = doc_->append_child(std::string(kSettingsRootName).c_str());
  return root;
}

pugi::xml_node TSettingsDocument::ConfigNode(std::string_view name) {
  return xml::ChildOrAdd(Root(), name);
}

bool TSettingsDocument::LoadData(std::string_view data, std::string& reason) {
  // Parsed aside, so a bad file leaves the document in use untouched.
  auto fresh = std::make_unique<pugi::xml_document>();
  if (!xml::LoadFromString(*fresh, data, reason)) return false;
  doc_ = std::move(fresh);
  return true;
}

bool TSettingsDocument::Load(const std::string& path, std::string& errorText) {
  std::string data;
  // Capped at xml::kMaxDocumentBytes, which LoadConfig's read is not; a parse error is prefixed
  // with the path here.
  if (!ReadWholeFile(path, data, errorText, xml::kMaxDocumentBytes)) return false;
  std::string reason;
  if (!LoadData(data, reason)) {
    errorText = path + ": " + reason;
    return false;
  }
  return true;
}

bool TSettingsDocument::LoadFromString(std::string_view data, std::string& errorText) {
  return LoadData(data, errorText);
}

bool TSettingsDocument::ReadValues(std::string& errorText) {
  pugi::xml_node root = Root();
  // Older documents named the channel directly under the root.
  ChannelName = xml::ReadText(root, "ChannelName", ChannelName);

  // ReadText takes the current value as its default, so a missing element leaves a field as it
  // was; the same holds for the reads below.
  pugi::xml_node serial = ConfigNode("Serial");
  std::string serialError;  // a bad port keeps its own status text
  // The port hook's result is not checked, so reading goes on whatever it reports.
  if (Hooks.Serial.LoadFromXml) Hooks.Serial.LoadFromXml(serial, serialError);

  pugi::xml_node filters = ConfigNode("Filters2");
  // A failing filter hook stops the read with the hook's errorText; the logo, email, general,
  // scheduler and colour values then stay as they were.
  if (Hooks.Filters2.LoadFromXml && !Hooks.Filters2.LoadFromXml(filters, errorText)) return false;

  ReadLogo();
  ReadEmail();
  ReadGeneral();

  pugi::xml_node scheduler = ConfigNode("Scheduler");
  if (Hooks.Scheduler.LoadFromXml && !Hooks.Scheduler.LoadFromXml(scheduler, errorText))
    return false;

  colors_.Load(ConfigNode("Color"));

  // The store reads DatFile/ChannelName with an empty default, which would
  // lose a name that only the root carries; an empty one does not count.
  const std::string datFileName = xml::ReadText(xml::Child(root, "DatFile"), "ChannelName", "");
  // Example: root ChannelName "A" and DatFile/ChannelName "B" give "B"; with no DatFile entry, or
  // an empty one, "A" stays.
  if (!datFileName.empty()) ChannelName = datFileName;
  return true;
}

bool TSettingsDocument::ReadConfig(std::string& errorText) {
  // Stops at the first failure, with errorText as Load or ReadValues left it and no leading
  // message line.
  return Load(fileName_, errorText) && ReadValues(errorText);
}

bool TSettingsDocument::LoadConfig(std::string& errorText) {
  std::string reason;
  bool ok = false;
  try {
    std::string data;
    // Unlike ReadConfig, there is no size cap; an exception from the parser or a hook is caught
    // below and becomes the reason.
    ok = ReadWholeFile(fileName_, data, reason) && LoadData(data, reason) && ReadValues(reason);
  } catch (const std::exception& e) {
    reason = ExceptionClassName(e) + ": " + e.what();
    ok = false;
  }
  // The message is one line naming the file, then CRLF, then the reason.
  if (!ok) errorText = "Error while reading " + fileName_ + std::string(CRLF) + reason;
  return ok;
}

void TSettingsDocument::ReadLogo() {
  pugi::xml_node logo = xml::Child(Root(), "Logo");
  // With no Logo element, every logo text keeps its value.
  if (!logo) return;
  for (const LogoField& f : kLogoFields) {
    std::string& value = Logo.*f.value;
    value = xml::ReadText(logo, f.name, value);
    if (f.trimmed) value = Trim(value);
  }
}

void TSettingsDocument::ReadEmail() {
  pugi::xml_node email = ConfigNode("Email");
  // Server, user id and reply-to become empty when absent; FromAddress keeps its current value.
  Email.SmtpServer = xml::ReadText(email, "SMTPServer", "");
  Email.SmtpUserId = xml::ReadText(email, "SMTP_UserID", "");
  Email.FromAddress = xml::ReadText(email, "FromAddress", Email.FromAddress);
  Email.ReplyTo = xml::ReadText(email, "ReplyTo", "");
}

void TSettingsDocument::ReadGeneral() {
  pugi::xml_node general = ConfigNode("General");
  TGeneralSettings& g = General;
  g.PhotoDirectory = xml::ReadText(general, "PhotoDirectory", g.PhotoDirectory);
  // An element that is present but empty still falls back to the data directory.
  if (g.PhotoDirectory.empty()) g.PhotoDirectory = dataDir_;
  g.HardCopyPrinter = xml::ReadText(general, "HardcopyPrinter", g.HardCopyPrinter);
  g.HardCopyEnabled = xml::ReadBool(general, "HardCopyEnabled", g.HardCopyEnabled);
  g.HardCopyDisableGroups =
      xml::ReadText(general, "HardCopyDisableGroups", g.HardCopyDisableGroups);
  g.ExitPassword = xml::ReadText(general, "ExitPassword", g.ExitPassword);
  g.PrintAllLines = xml::ReadBool(general, "PrintAllLines", g.PrintAllLines);
}

void TSettingsDocument::WriteLogo() {
  pugi::xml_node logo = ConfigNode("Logo");
  // Unlike Email and General, Logo's children are not removed first.
  for (const LogoField& f : kLogoFields) xml::SetChildText(logo, f.name, Logo.*f.value);
}

void TSettingsDocument::WriteEmail() {
  pugi::xml_node email = ConfigNode("Email");
  // After the clear, the section holds just these four elements in this order.
  xml::RemoveChildren(email);
  xml::AddText(email, "SMTPServer", Email.SmtpServer);
  xml::AddText(email, "SMTP_UserID", Email.SmtpUserId);
  xml::AddText(email, "FromAddress", Email.FromAddress);
  xml::AddText(email, "ReplyTo", Email.ReplyTo);
}

void TSettingsDocument::WriteGeneral() {
  pugi::xml_node general = ConfigNode("General");
  xml::RemoveChildren(general);
  xml::AddText(general, "PhotoDirectory", General.PhotoDirectory);
  xml::AddText(general, "HardCopyPrinter", General.HardCopyPrinter);
  xml::AddBool(general, "HardCopyEnabled", General.HardCopyEnabled);
  xml::AddText(general, "HardCopyDisableGroups", General.HardCopyDisableGroups);
  xml::AddText(general, "ExitPassword", General.ExitPassword);
  xml::AddBool(general, "PrintAllLines", General.PrintAllLines);
}

void TSettingsDocument::SaveFilterGroups() {
  pugi::xml_node filters = ConfigNode("Filters2");
  if (Hooks.Filters2.SaveToXml) Hooks.Filters2.SaveToXml(filters);
}

void TSettingsDocument::RebuildElements() {
  // The file always says UTF-8, whatever the loaded declaration said; the
  // writer puts the one declaration back.
  for (pugi::xml_node n = doc_->first_child(); n;) {
    // Taken before n can be removed, which would lose the way to its sibling.
    pugi::xml_node next = n.next_sibling();
    if (n.type() == pugi::node_declaration) doc_->remove_child(n);
    n = next;
  }
  pugi::xml_node root = Root();
  // The root may have another name in a loaded document; it always leaves under kSettingsRootName.
  root.set_name(std::string(kSettingsRootName).c_str());

  pugi::xml_node serial = ConfigNode("Serial");
  if (Hooks.Serial.SaveToXml) Hooks.Serial.SaveToXml(serial);
  SaveFilterGroups();
  WriteLogo();
  WriteEmail();
  WriteGeneral();
  colors_.Save(ConfigNode("Color"));
  if (Hooks.WriteDatFile) Hooks.WriteDatFile(DatFileNode());
  pugi::xml_node scheduler = ConfigNode("Scheduler");
  // Only with a hook is the scheduler section cleared and rewritten; without one, it is written
  // back as it was loaded.
  if (Hooks.Scheduler.SaveToXml) {
    xml::RemoveChildren(scheduler);
    Hooks.Scheduler.SaveToXml(scheduler);
  }
}

std::string TSettingsDocument::SaveToString() {
  // Rebuilds doc_ just as a save does, so the document in memory changes too.
  RebuildElements();
  return xml::SaveToString(*doc_);
}

bool TSettingsDocument::SaveConfig(std::string& errorText, std::string* groupNote) {
  RebuildElements();
  std::string reason;
  // It holds the passwords of ports and jobs in clear.
  if (!WritePrivateFileAtomic(fileName_, xml::SaveToString(*doc_), reason, DefaultFileSystem(),
                              groupNote)) {
    // The error is prefixed with the full file name; reason comes from WritePrivateFileAtomic.
    errorText = "Unable to save " + fileName_ + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace quorin
