#include "reader/ui/readerprogram.h"

#include "common/ui/quorinapp.h"
#include "platform/messagebox.h"
#include "platform/ui/qtmessagebox.h"
#include "reader/ui/mainform.h"

namespace quorin {

TReaderProgram::TReaderProgram(TQuorinApplication& app, const TReaderProgramOptions& options)
    : app_(app),
      messages_(TUnattendedMessageBoxService::FromEnvironment()),
      titles_(MakeTitleRegistry(options.TitleRegistryDir)),
      settings_(options.SettingsPath) {
  auto* boxes = messages_ ? nullptr : new TQtMessageBoxService();
  if (boxes) messages_.reset(boxes);
  form_ =
      std::make_unique<TMainForm>(TReaderServices{*messages_, *titles_, settings_, SystemClock()},
                                  TReaderStartup{options.Args, options.ProgramDir});
  if (boxes) boxes->SetParent(form_.get());
  app_.OnException = [this](const std::exception& e) { form_->AppEventsException(e); };
  // The end of the user's session takes the normal way out.
  std::string errorText;
  if (!sessionEnd_.Install(
          [this](int) {
            form_->ShutDown();
            QApplication::exit(0);
          },
          errorText))
    WriteMessageToStderr("Quorin reader", errorText);
}

TReaderProgram::~TReaderProgram() {
  app_.OnException = nullptr;
  // The window goes before the services it uses.
  form_.reset();
}

int TReaderProgram::Run() {
  const int early = form_->Start();
  if (early >= 0) return early;
  const int rc = QApplication::exec();
  form_->ShutDown();
  return rc;
}

}  // namespace quorin
