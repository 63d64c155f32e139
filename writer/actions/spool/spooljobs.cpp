/*
 * Implements the two spool jobs and the registry hook that creates them. Each job's Process passes
 * its settings as text parameters to its spool in the shared TSpoolJobs. It then spools one
 * message for the main address or number, and one for each non-empty extra. All of these use the
 * job's one colour group, so the group's interval and repeat count cover them together. SaveToXml
 * and LoadFromXml write and read the same keys in a fixed order, with the extra lists stored as
 * numbered children. Jobs from the registry start from SetNewJobDefaults, while loaded jobs fall
 * back to the zero defaults of the XML reads.
 */
#include "writer/actions/spool/spooljobs.h"

#include "common/text.h"
#include "common/xmldoc.h"
#include "writer/filters/filterarr.h"

namespace quorin {

namespace {

// An empty list writes no element at all. Otherwise the children are named prefix plus a 1-based
// index, such as Adr1 and Adr2, in list order.
void SaveList(pugi::xml_node node, const char* listName, const char* childPrefix,
              const std::vector<std::string>& list) {
  if (list.empty()) return;
  pugi::xml_node l = node.append_child(listName);
  for (size_t i = 0; i < list.size(); ++i)
    xml::AddText(l, childPrefix + std::to_string(i + 1), list[i]);
}

// The texts of all children in document order, whatever their names.
std::vector<std::string> LoadList(pugi::xml_node node, const char* listName) {
  std::vector<std::string> out;
  // Only element children are taken, so text or comment nodes in the list are skipped, and their
  // names are never checked.
  for (pugi::xml_node c = xml::Child(node, listName).first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) out.push_back(xml::NodeText(c));
  return out;
}

}  // namespace

std::string InsertInto(const std::string& s, const std::string& text, int32_t pos) {
  if (pos <= 0 || text.empty()) return s;
  // The clamp keeps the blank padding below bounded; a settings document can hold any number.
  if (pos > kMaxInsertPos) pos = kMaxInsertPos;
  std::string padded = s;
  const size_t head = static_cast<size_t>(pos - 1);
  // Example: s "Subj5" and pos 20 give head 19, so 14 blanks pad it to 19 characters and "X"
  // becomes the 20th.
  if (padded.size() < head) padded.resize(head, ' ');
  return padded.substr(0, head) + text + padded.substr(head);
}

void TPJSendMail::SetNewJobDefaults() {
  SubjectContainLine = true;
  CutFrom = 1;
  CutTo = 80;
}

bool TPJSendMail::HasSettings() const {
  // Only positive cut and time values count here, unlike TPJSMSSend::HasSettings, which counts any
  // non-zero value.
  return !EmailAddress.empty() || SubjectContainLine || CutFrom > 0 || CutTo > 0 || MinimumTime > 0;
}

void TPJSendMail::Process(int, int, const std::string& line) {
  TSpoolServices& services = spools_.Services;
  // Checked on every line, so switching SMS off stops these mails at once.
  if (OnlyWhenSMSEnabled && !services.SmsEnabled()) return;
  if (EmailAddress.empty()) return;
  const TEmailSettings email = services.Email();
  // Set again on every call from the current email settings, because one TMailSpool serves every
  // mail job of the writer and each job has its own values.
  spools_.Mail.SetMailParams(services.SettingsPath(), services.DataDir, email.SmtpServer,
                             email.SmtpUserId, email.ReplyTo, SubjectContainLine,
                             std::to_string(MinimumTime), std::to_string(CutFrom),
                             std::to_string(CutTo));
  std::string subject, message;
  // With SubjectContainLine, the insert goes into the line that becomes the body and Subject is
  // passed as it is. Otherwise the insert goes into the subject and the line is the body.
  if (SubjectContainLine) {
    message = InsertInto(line, InsertText, InsertPos);
    subject = Subject;
  } else {
    subject = InsertInto(Subject, InsertText, InsertPos);
    message = line;
  }
  spools_.Mail.SpoolMail(ColorNo, EmailAddress, subject, message);
  // Same ColorNo as the main address: with a minimum time, the first call's write restarts the
  // interval, so the extras are held back and counted. The tests show two extras as "#(+2)" on the
  // next mail.
  for (const std::string& address : ExtraAddresses)
    if (!address.empty()) spools_.Mail.SpoolMail(ColorNo, address, subject, message);
}

void TPJSendMail::SaveToXml(pugi::xml_node node) const {
  // The base class writes first, so its keys (Enabled first) come before the job's own.
  TPJFilter::SaveToXml(node);
  xml::AddText(node, "EmailAddress", EmailAddress);
  xml::AddBool(node, "SubjectContainLine", SubjectContainLine);
  xml::AddText(node, "Subject", Subject);
  xml::AddText(node, "InsertText", InsertText);
  xml::AddInt(node, "InsertPos", InsertPos);
  xml::AddInt(node, "CutFrom", CutFrom);
  xml::AddInt(node, "CutTo", CutTo);
  xml::AddInt(node, "MinimumTime", MinimumTime);
  xml::AddBool(node, "OnlyWhenSMSEnabled", OnlyWhenSMSEnabled);
  SaveList(node, "ExtraAddresses", "Adr", ExtraAddresses);
}

void TPJSendMail::LoadFromXml(pugi::xml_node node) {
  TPJFilter::LoadFromXml(node);
  // Missing keys fall back to empty, zero or false, not to SetNewJobDefaults.
  EmailAddress = xml::ReadText(node, "EmailAddress", "");
  SubjectContainLine = xml::ReadBool(node, "SubjectContainLine", false);
  Subject = xml::ReadText(node, "Subject", "");
  InsertText = xml::ReadText(node, "InsertText", "");
  InsertPos = xml::ReadInt(node, "InsertPos", 0);
  CutFrom = xml::ReadInt(node, "CutFrom", 0);
  CutTo = xml::ReadInt(node, "CutTo", 0);
  MinimumTime = xml::ReadInt(node, "MinimumTime", 0);
  OnlyWhenSMSEnabled = xml::ReadBool(node, "OnlyWhenSMSEnabled", false);
  ExtraAddresses = LoadList(node, "ExtraAddresses");
}

void TPJSMSSend::SetNewJobDefaults() {
  CutFrom = 1;
  CutTo = 80;
}

bool TPJSMSSend::HasSettings() const {
  return !SMSNumber.empty() || CutFrom != 0 || CutTo != 0 || MinimumTime != 0;
}

void TPJSMSSend::Process(int, int, const std::string&) {
  // Both checks come before any spool call, so a switched-off SMS job adds nothing to the group's
  // counter.
  if (!spools_.Services.SmsEnabled() || SMSNumber.empty()) return;
  spools_.Sms.SetSmsParams(std::to_string(MinimumTime), std::to_string(CutFrom),
                           std::to_string(CutTo));
  // Sends the job's Text, not the line passed in. The main number is used as it is, while extra
  // numbers are trimmed.
  spools_.Sms.SpoolSms(ColorNo, SMSNumber, Text);
  for (const std::string& entry : ExtraNumbers) {
    // " 222 " becomes "222"; an entry of only blanks becomes empty and is skipped.
    const std::string number = Trim(entry);
    if (!number.empty()) spools_.Sms.SpoolSms(ColorNo, number, Text);
  }
}

void TPJSMSSend::SaveToXml(pugi::xml_node node) const {
  TPJFilter::SaveToXml(node);
  xml::AddText(node, "SMSNumber", SMSNumber);
  xml::AddInt(node, "CutFrom", CutFrom);
  xml::AddInt(node, "CutTo", CutTo);
  xml::AddInt(node, "MinimumTime", MinimumTime);
  SaveList(node, "ExtraNumbers", "No", ExtraNumbers);
}

void TPJSMSSend::LoadFromXml(pugi::xml_node node) {
  TPJFilter::LoadFromXml(node);
  SMSNumber = xml::ReadText(node, "SMSNumber", "");
  CutFrom = xml::ReadInt(node, "CutFrom", 0);
  // A document without CutTo gives 0 here, which CutSpoolText turns into a one-character cut.
  CutTo = xml::ReadInt(node, "CutTo", 0);
  MinimumTime = xml::ReadInt(node, "MinimumTime", 0);
  ExtraNumbers = LoadList(node, "ExtraNumbers");
}

// The && stops after the first failure, so the SMS job is not plugged when the mail job fails;
// both share errorText.
bool PlugSpoolJobClasses(TFilterRegistry& registry, TSpoolJobs& spools, std::string& errorText) {
  return registry.PlugFilterClass(
             "TPJSendMail",
             [&spools]() -> std::unique_ptr<TFilter> {
               auto job = std::make_unique<TPJSendMail>(spools);
               job->SetNewJobDefaults();
               return job;
             },
             errorText) &&
         registry.PlugFilterClass(
             "TPJSMSSend",
             [&spools]() -> std::unique_ptr<TFilter> {
               auto job = std::make_unique<TPJSMSSend>(spools);
               job->SetNewJobDefaults();
               return job;
             },
             errorText);
}

}  // namespace quorin
