/*
 * Builds the reader program and owns all of it: services, settings, main window and the export,
 * analysis and photo windows. The part windows reach the main view and form only through lambdas
 * that hold references to them. The main form reaches the part windows only through the callbacks
 * handed over in BuildPartWindows. Run starts the form, runs the event loop and shuts the form
 * down. The destructor unhooks every callback before the objects they point at go, then frees the
 * windows in reverse order of use.
 */
#include "reader/ui/readerprogram.h"

#include "common/ui/quorinapp.h"
#include "platform/messagebox.h"
#include "platform/programs.h"
#include "platform/ui/qtmessagebox.h"
#include "reader/ui/expoform.h"
#include "reader/ui/imgform.h"
#include "reader/ui/mainform.h"
#include "reader/ui/searchform.h"
#include "reader/ui/toptenform.h"

namespace quorin {

TReaderProgram::TReaderProgram(TQuorinApplication& app, const TReaderProgramOptions& options)
    : app_(app),
      messages_(TUnattendedMessageBoxService::FromEnvironment()),
      titles_(MakeTitleRegistry(options.TitleRegistryDir)),
      settings_(options.SettingsPath) {
  // A Qt message box service is made only when the environment yields none, and messages_ owns it
  // either way.
  auto* boxes = messages_ ? nullptr : new TQtMessageBoxService();
  if (boxes) messages_.reset(boxes);
  form_ =
      std::make_unique<TMainForm>(TReaderServices{*messages_, *titles_, settings_, SystemClock()},
                                  TReaderStartup{options.Args, options.ProgramDir});
  // The form needs the message boxes while it is built, so the boxes get it as parent only
  // afterwards.
  if (boxes) boxes->SetParent(form_.get());
  // Exceptions the application catches go to the main window. The lambda holds this, so the
  // destructor clears it first.
  app_.OnException = [this](const std::exception& e) { form_->AppEventsException(e); };
  // The end of the user's session takes the normal way out.
  std::string errorText;
  // If installing fails, the program goes on without session-end handling, and the reason goes to
  // standard error.
  if (!sessionEnd_.Install(
          [this](int) {
            form_->ShutDown();
            // Leaves the event loop with code 0, so exec in Run returns.
            QApplication::exit(0);
          },
          errorText))
    WriteMessageToStderr("Quorin reader", errorText);
  // After the signal handlers, so an early end of the session takes the
  // normal way out while the windows are made.
  BuildPartWindows();
}

TReaderProgram::~TReaderProgram() {
  // The exception hook holds this and form_, so it is cleared before either goes.
  app_.OnException = nullptr;
  // The part windows stop their work and go before the main window whose
  // store they read; the main window before the services it uses.
  form_->SetPartWindows({});
  // These view callbacks call into analyze_, so they must be cleared before analyze_ is freed.
  form_->View().OnLineReceived = nullptr;
  form_->View().OnLinesPassedOver = nullptr;
  export_.reset();
  analyze_.reset();
  photos_.reset();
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
  analyze_ =
      std::make_unique<TTopTenForm>(TAnalyzeServices{view.Store(), *messages_, SystemClock(),
                                                     [&view] { return view.NewestLine.RecNo; },
                                                     [&view](TDateTime& time) {
                                                       // Only a used second page line gives a time.
                                                       // Otherwise the callback returns false and leaves
                                                       // time unchanged.
                                                       if (!view.PageLines[1].Used) return false;
                                                       time = view.PageLines[1].Line.DateTime;
                                                       return true;
                                                     }},
                                    &form);
  analyze_->MainFont = [&form] { return form.TextArea().font(); };
  // Every line the view receives or passes over also reaches the analysis window.
  view.OnLineReceived = [this](const TQuorRec& rec) { analyze_->LineReceived(rec); };
  view.OnLinesPassedOver = [this](int64_t first, int64_t count) {
    analyze_->LinesPassedOver(first, count);
  };
  photos_ = std::make_unique<TImgForm>(TPhotoServices{[&form] { return form.XmlPath(); }}, &form);
  TPartWindows parts;
  parts.ShowExport = [this] { export_->ShowExport(); };
  parts.StopWork = [this] {
    export_->StopExport();
    analyze_->StopAnalysis();
  };
  parts.ChannelOpened = [this] { export_->ChannelChanged(); };
  parts.ShowAnalyze = [this] {
    analyze_->show();
    analyze_->raise();
  };
  parts.ShowPhotos = [this] { photos_->ShowFolder(); };
  parts.ShowPhotoClosest = [this](TDateTime time) { return photos_->ShowForLine(time); };
  parts.AnalyzeDefText = [this] { return analyze_->AnalyzeDefText(); };
  parts.SetAnalyzeDefText = [this](const std::string& text) { analyze_->SetAnalyzeDefText(text); };
  form.SetPartWindows(std::move(parts));
}

int TReaderProgram::Run() {
  const int early = form_->Start();
  // A non-negative value from Start means the program ends at once, and the event loop never runs.
  if (early >= 0) return early;
  const int rc = QApplication::exec();
  form_->ShutDown();
  return rc;
}

}  // namespace quorin
