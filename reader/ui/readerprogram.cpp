#include "reader/ui/readerprogram.h"

#include "common/ui/quorinapp.h"
#include "platform/messagebox.h"
#include "platform/programs.h"
#include "platform/ui/qtmessagebox.h"
#include "reader/ui/expoform.h"
#include "reader/ui/mainform.h"
#include "reader/ui/searchform.h"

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
  BuildPartWindows();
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
  // The part windows stop their work and go before the main window whose
  // store they read; the main window before the services it uses.
  form_->SetPartWindows({});
  export_.reset();
  form_.reset();
}

void TReaderProgram::BuildPartWindows() {
  TMainForm& form = *form_;
  TReaderView& view = form.View();
  export_ = std::make_unique<TExpoForm>(
      TExportServices{view.Store(), settings_, *messages_, SystemClock(), SystemProgramStarter(),
                      [&view](uint8_t g) { return view.GroupVisible(g); },
                      [&view] { return view.NewestLine.RecNo; },
                      [&view] { return view.NewestLine.Line.DateTime; },
                      [&form] { return form.SearchForm().LastPos(); },
                      [&view] { return view.HighlightOn() ? view.HighlightRecNo() : int64_t{-1}; },
                      [&view] { return view.Store().Store().ChannelName(); },
                      [&form] { return form.DataDir(); }},
      &form);
  TPartWindows parts;
  parts.ShowExport = [this] { export_->ShowExport(); };
  parts.StopWork = [this] { export_->StopExport(); };
  form.SetPartWindows(std::move(parts));
}

int TReaderProgram::Run() {
  const int early = form_->Start();
  if (early >= 0) return early;
  const int rc = QApplication::exec();
  form_->ShutDown();
  return rc;
}

}  // namespace quorin
