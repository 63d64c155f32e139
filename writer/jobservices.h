// The main window's services for jobs, as far as the writer has them: Write
// Line queues output on a port through the port manager, Insert line posts
// into the intake, the printer and SMS switches change the writer's own
// values, Print Line prints through the hard-copy printer, ReplaceLX puts the
// line extraction database's values in. The main window's status bar is
// refreshed through a hook it sets.
//
// Thread: user-interface thread only.
#pragma once

#include <functional>

#include "writer/actions/actioncontext.h"

namespace quorin {

class TLXDatabase;
class TWriterCore;

class TWriterJobServices : public TJobServices {
 public:
  TWriterJobServices(TWriterCore& core, const TLXDatabase& database)
      : core_(core), database_(database) {}

  void PrintLine(const std::string& text) override;
  void SetHardCopyEnabled(bool enabled) override;
  bool SmsEnabled() const override;
  void SetSmsEnabled(bool enabled) override;
  int64_t SmsCountdown(bool on) const override;
  void SetSmsCountdown(bool on, int64_t seconds) override;
  void ReplaceLX(std::string& text) override;
  void PostLine(const std::string& text) override;
  bool QueueWrite(std::string_view text, int32_t portIndex) override;
  void UpdateStatusBar() override;

  // The main window refills its status bar.
  std::function<void()> StatusBarChanged;

 private:
  TWriterCore& core_;
  const TLXDatabase& database_;
};

}  // namespace quorin
