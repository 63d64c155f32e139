/*
 * Passes job requests on to the writer core's parts: each method checks that the part it needs
 * exists, so without a configuration, intake, port manager or hard-copy printer the call does
 * nothing or returns false.
 */
#include "writer/jobservices.h"

#include "writer/lx/lx_database.h"
#include "writer/writercore.h"

namespace quorin {

void TWriterJobServices::PrintLine(const std::string& text) {
  // The printer name is read from the general settings at each call, so a changed printer takes
  // effect with the next line.
  if (core_.HardCopy && core_.Config)
    core_.HardCopy->PrintLine(core_.Config->General.HardCopyPrinter, text);
}

void TWriterJobServices::SetHardCopyEnabled(bool enabled) {
  if (core_.Config) core_.Config->General.HardCopyEnabled = enabled;
}

bool TWriterJobServices::SmsEnabled() const {
  return core_.SmsEnabled;
}

void TWriterJobServices::SetSmsEnabled(bool enabled) {
  core_.SmsEnabled = enabled;
}

int64_t TWriterJobServices::SmsCountdown(bool on) const {
  return on ? core_.SmsOnCountdown : core_.SmsOffCountdown;
}

void TWriterJobServices::SetSmsCountdown(bool on, int64_t seconds) {
  (on ? core_.SmsOnCountdown : core_.SmsOffCountdown) = seconds;
}

void TWriterJobServices::ReplaceLX(std::string& text) {
  database_.ReplaceLX(text);
}

void TWriterJobServices::PostLine(const std::string& text) {
  // Posted on kInjectedLineChannel, so the intake counts and limits how deep inserted lines nest.
  if (core_.IO) core_.IO->PostLine(kInjectedLineChannel, 0, text);
}

bool TWriterJobServices::QueueWrite(std::string_view text, int32_t portIndex) {
  // False when there is no port manager.
  return core_.Ports && core_.Ports->QueueWrite(text, portIndex);
}

void TWriterJobServices::UpdateStatusBar() {
  if (StatusBarChanged) StatusBarChanged();
}

}  // namespace quorin
