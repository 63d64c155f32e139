// The jobs "Send email" and "Send SMS": a matching line becomes a mail
// spool file per recipient (which the relay sends) or an SMS spool file per
// number (which an outside SMS program sends). TSpoolJobs holds the two
// spools of a writer; the jobs it plugs into the filter registry work with
// them.
//
// Thread: user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/actions/spool/mailspoolwriter.h"
#include "writer/actions/spool/smsspoolwriter.h"
#include "writer/actions/spool/spoolservices.h"
#include "writer/filters/filter.h"

namespace quorin {

class TFilterRegistry;

class TSpoolJobs {
 public:
  explicit TSpoolJobs(TSpoolServices services)
      : Services(std::move(services)), Mail(Services), Sms(Services) {}
  TSpoolJobs(const TSpoolJobs&) = delete;
  TSpoolJobs& operator=(const TSpoolJobs&) = delete;

  TSpoolServices Services;
  TMailSpool Mail;
  TSmsSpool Sms;
};

// The largest insert position the settings window offers; a larger one from
// a settings document counts as this.
inline constexpr int32_t kMaxInsertPos = 32700;

// S padded with blanks to at least pos - 1 characters, then text inserted
// at pos (1-based, at most kMaxInsertPos); S unchanged when pos is 0 or less
// or text is empty.
std::string InsertInto(const std::string& s, const std::string& text, int32_t pos);

class TPJSendMail : public TPJFilter {
 public:
  explicit TPJSendMail(TSpoolJobs& spools) : spools_(spools) {}

  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Send email"; }
  std::string ClassName() const override { return "TPJSendMail"; }
  bool HasSettings() const override;

  // The values of a job the user adds; loading starts from the plain defaults.
  void SetNewJobDefaults();

  std::string EmailAddress;
  bool SubjectContainLine = false;
  std::string Subject;
  std::string InsertText;
  int32_t InsertPos = 0;
  int32_t CutFrom = 0;
  int32_t CutTo = 0;
  int32_t MinimumTime = 0;
  std::vector<std::string> ExtraAddresses;
  bool OnlyWhenSMSEnabled = false;

  TSpoolJobs& Spools() const { return spools_; }

 private:
  TSpoolJobs& spools_;
};

class TPJSMSSend : public TPJFilter {
 public:
  explicit TPJSMSSend(TSpoolJobs& spools) : spools_(spools) {}

  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Send SMS"; }
  std::string ClassName() const override { return "TPJSMSSend"; }
  bool HasSettings() const override;

  void SetNewJobDefaults();

  std::string SMSNumber;
  int32_t CutFrom = 0;
  int32_t CutTo = 0;
  int32_t MinimumTime = 0;
  std::vector<std::string> ExtraNumbers;

 private:
  TSpoolJobs& spools_;
};

// Puts both jobs into their registry entries; they work with spools, which
// must outlive the registry's objects.
bool PlugSpoolJobClasses(TFilterRegistry& registry, TSpoolJobs& spools, std::string& errorText);

}  // namespace quorin
