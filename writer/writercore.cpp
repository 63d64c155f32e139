#include "writer/writercore.h"

#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "common/convert.h"
#include "common/errorlog.h"
#include "common/fileio.h"
#include "common/files.h"
#include "common/mailspool.h"
#include "common/text.h"
#include "common/xmldoc.h"
#include "platform/messagebox.h"
#include "platform/programs.h"
#include "platform/titleregistry.h"
#include "writer/colorgroups.h"
#include "writer/exitpassword.h"

namespace quorin {
namespace {

constexpr const char* kWriterCaption = "Quorin writer";

}  // namespace

TWriterCore::TWriterCore(std::string dataDir, TMessageBoxService& messages, const Clock& clock,
                         ProgramStarter* programs)
    : Ports(std::make_unique<TWriterPorts>()),
      Filters(std::make_unique<TWriterFilters>()),
      Jobs(std::make_unique<TWriterJobs>()),
      HardCopy(std::make_unique<THardCopyPrinter>()),
      DataDir(std::move(dataDir)),
      ErrorLogFile(DataDir + kErrorLogFileName),
      TestLineFile(DataDir + kTestLineFileName),
      messages_(messages),
      clock_(clock),
      programs_(programs ? *programs : SystemProgramStarter()) {}

TWriterCore::~TWriterCore() {
  // A path that ended without FinishShutDown (an unhandled exception) still
  // stops every thread. Nothing is drained meanwhile: the parts the stages
  // use (job services, spools) may be gone before this core.
  if (!shutDownDone_) {
    if (portsStarted_) Ports->StopDataIO();
    portsStarted_ = false;
    if (Jobs) Jobs->StopHttpPoster();
  }
}

void TWriterCore::CreateGlobals() {
  PhotoDirectory = DataDir + PhotoDirectory;
  TestLines = std::make_unique<TTestLines>(TestLineFile);
  Config = std::make_unique<TSettingsDocument>(DataDir, Colors);
  Store = std::make_unique<TQuorin>(clock_);
  IO = std::make_unique<TIOForm>(ScreenRing, clock_);
  IO->General = &Config->General;
  // Every stage of the intake is hooked here, and only here.
  // Lines of one drain go to the store as one run; a line from anywhere
  // else is written at once.
  // A drain's line waits behind a full run the store cannot write: the
  // intake takes no more while it fails, but for the ports' renumbering and
  // the end. A line the store refused (from elsewhere, behind a full run it
  // cannot write) is lost: counted and said. A line from elsewhere whose
  // pointer alone was not written is in.
  IO->Hooks.StoreLine = [this](const TQuorLine& line) {
    bool taken;
    if (IO->Draining())
      taken = Store->AddLineBehindRun(line.Text, line.ColorNo, line.DateTime, line.Blink);
    else
      taken = Store->AddLine(line.Text, line.ColorNo, line.DateTime, line.Blink) ||
              Store->WriteError() == 0;
    if (!taken) ++storeLostLines_;
    NoteStoreWrites();
  };
  // Lines count as stored only when they are in the data file: none held
  // behind a failed write, none queued in memory while the store is offline
  // or after it came back and could not write them.
  IO->Hooks.StoreFlush = [this] {
    const bool stored = Store->FlushRun() && Store->HeldCount() == 0 && !Store->Offline() &&
                        Store->OfflineQueue().empty();
    NoteStoreWrites();
    return stored;
  };
  IO->Hooks.StoreFailing = [this] { return Store->WriteError() != 0; };
  IO->Hooks.PrintLine = [this](const std::string& text) {
    HardCopy->PrintLine(Config->General.HardCopyPrinter, text);
  };
  IO->Hooks.LineFailed = [this](const std::exception& e) {
    std::string ignored;
    AppendLogLine(ErrorLogFile, "Exception (" + ExceptionClassName(e) + ")", "TIOForm.HandleLine",
                  e.what(), ignored, clock_);
  };
  IO->Hooks.InsertedLineRefused = [this](const std::string& text) {
    std::string ignored;
    AppendLogLine(ErrorLogFile, "Inserted line refused", "TIOForm.PostLine",
                  "lines inserted because of inserted lines more than " +
                      std::to_string(kMaxInsertedDepth) +
                      " deep are not taken (a rule may match its own inserted lines): " + text,
                  ignored, clock_);
  };
  IO->Hooks.FilterLine = Filters->LineFilter();
  IO->Hooks.LineShown = [this](const TQuorLine& line) {
    if (OnLineShown) OnLineShown(line);
  };
  Config->Hooks.WriteDatFile = [this](pugi::xml_node node) { Store->WriteDatFileNode(node); };
  Ports->BindSettings(Config->Hooks);
  Filters->BindSettings(Config->Hooks);
  Jobs->BindSettings(Config->Hooks);

  TLpdServerCheck::Services s;
  s.PrintClientPortExists = [this] { return Ports->HasPrintClientPort(); };
  s.WindowTitleExists = [this](const std::string& title) {
    return Titles && Titles->FindWindowByTitle(title) != 0;
  };
  s.StartServer = [this] { return StartLpdServer(); };
  s.StartedServerRunning = [this] { return LpdServerRunning(); };
  s.LogMessage = [this](const std::string& line) { IO->LogMessage(line); };
  s.NowText = [this] { return DateTimeText(NowDateTime(clock_)); };
  lpdCheck_ = std::make_unique<TLpdServerCheck>(std::move(s));
}

bool TWriterCore::OpenStore() {
  Store->Setup(1, DataDir, "", 0, 0);
  std::string errorText;
  bool ok = false;
  switch (Store->FindStoreFiles()) {
    case TStoreFiles::None:
      ok = CreateNewStore(errorText);
      break;
    case TStoreFiles::SettingsOnly:
      ok = CreateStoreFromSettings(errorText);
      break;
    default:
      // A data or pointer file alone is damage, refused by the open or the
      // create with a text that names it.
      ok = FileExists(Store->XmlFileName()) ? OpenExistingStore(errorText)
                                            : CreateNewStore(errorText);
  }
  if (!ok) {
    if (!errorText.empty()) {
      std::string ignored;
      AppendLogLine(ErrorLogFile, "Unable to open the store", "TMainForm.OpenStore", errorText,
                    ignored, clock_);
      messages_.Show(TMsgKind::Error, kWriterCaption, errorText, MsgOk);
    }
    return false;
  }
  storeOpened_ = true;
  // Spool files are written only by the writer that holds the channel, as
  // this one now does: a temporary of theirs is what a killed writer left.
  for (std::string_view spool : {mailspool::kMailDirName, mailspool::kSmsDirName})
    RemoveStaleTaggedTemps(DataDir + std::string(spool) + "/", mailspool::kSpoolTempTag,
                           std::chrono::seconds(0));
  return true;
}

bool TWriterCore::LoadSettings() {
  Config->ChannelName = Store->ChannelName();
  std::string readError;
  if (!Config->LoadConfig(readError)) {
    messages_.Show(TMsgKind::Error, kWriterCaption, readError, MsgOk);
    return false;
  }
  IO->HardCopyDisabledSet = ParseColourGroups(Config->General.HardCopyDisableGroups);
  return true;
}

void TWriterCore::TakeOpenedStore() {
  if (!Config->ChannelName.empty()) Store->SetChannelName(Config->ChannelName);
  if (Config->General.PhotoDirectory.empty()) Config->General.PhotoDirectory = DataDir;
  PhotoDirectory = Config->General.PhotoDirectory;
  std::string colorProblems;
  if (!TColorTables::CheckElement(Config->ConfigNode("Color"), colorProblems))
    ReportProblem("Quorin colours", "TMainForm.ReadConfig",
                  "The Color element of " + Config->FileName() +
                      " holds entries that were not used:" + std::string(CRLF) + colorProblems);
}

bool TWriterCore::OpenExistingStore(std::string& errorText) {
  if (!LoadSettings()) return false;
  Config->DatFileNode();
  if (!Store->Open(false, false, errorText)) return false;
  TakeOpenedStore();
  return true;
}

bool TWriterCore::CreateStoreFromSettings(std::string& errorText) {
  // A QUORIN.XML without the store's files: prepared by a user before the
  // first start, or left by a create that a crash cut short. Its settings
  // stay; the store is made as its DatFile describes it.
  if (!LoadSettings()) return false;
  Store->SetCreatedVersion(kWriterVersion);
  Store->SetFromDatFile(Config->DatFileNode());
  if (!Config->ChannelName.empty()) Store->SetChannelName(Config->ChannelName);
  // The ring size the cut-short create was asked for, when its file is left.
  Store->AdoptRingOfCutCreate();
  if (!Store->Open(true, false, errorText)) return false;
  LogGroupNote(Store->XmlGroupNote(), "TMainForm.OpenStore");
  TakeOpenedStore();
  return true;
}

bool TWriterCore::CreateNewStore(std::string& errorText) {
  Store->SetDefaults();
  Store->SetChannelName("Quorin");
  Store->SetCreatedVersion(kWriterVersion);
  Store->UpdateRecordSize();
  Store->CalcFileSize();
  Config->DatFileNode();
  if (NewStoreDialog && !NewStoreDialog(*Store)) return false;
  if (!Store->Open(true, false, errorText)) return false;
  Config->ChannelName = Store->ChannelName();
  Config->General.PhotoDirectory = DataDir;
  return true;
}

void TWriterCore::PrepareFilterGroups() {
  Filters->EnsureDefaults(Ports->Count());
  Filters->Rebuild();
}

void TWriterCore::LoadTestLines() {
  std::string errorText;
  if (!TestLines->Load(errorText)) {
    std::string ignored;
    AppendLogLine(ErrorLogFile, "Unable to read the test lines", "TMainForm.LoadTestLines",
                  errorText, ignored, clock_);
  }
}

void TWriterCore::ConnectAndStartPorts() {
  Ports->ConnectChannels(*IO);
  Ports->Renumber();
  Ports->StartDataIO();
  portsStarted_ = true;
}

void TWriterCore::OpenHardcopyPrinter() {
  if (!Config->General.HardCopyPrinter.empty()) HardCopy->Open(Config->General.HardCopyPrinter);
}

void TWriterCore::LogGroupNote(const std::string& note, const char* where) {
  // The save went through: only the log says it. The next save finds the
  // file in the writer's own group, so this is said once until an
  // administrator gives the file a group again.
  if (note.empty()) return;
  std::string ignored;
  AppendLogLine(ErrorLogFile, note, where, "the writer's user is not in the file's group", ignored,
                clock_);
}

bool TWriterCore::SaveConfig() {
  // A plain password from an older file is hashed before it is written.
  Config->General.ExitPassword = ExitPasswordForSaving(Config->General.ExitPassword);
  std::string errorText, groupNote;
  if (Config->SaveConfig(errorText, &groupNote)) {
    LogGroupNote(groupNote, "TMainForm.SaveConfig");
    return true;
  }
  ReportProblem(kWriterCaption, "TMainForm.SaveConfig", errorText);
  return false;
}

void TWriterCore::StopDataIO() {
  if (!portsStarted_) return;
  // Ports that close hand on their last lines and wait for them to be
  // stored before they confirm how far they got: the intake takes them
  // meanwhile.
  Ports->StopDataIOWhile([this] {
    if (IO) IO->DrainQueued();
  });
  portsStarted_ = false;
}

bool TWriterCore::FinishShutDown() {
  if (shutDownDone_) return true;
  shutDownDone_ = true;
  StopDataIO();
  if (OnEnding) OnEnding();
  if (IO) {
    // Every port is closed now. At the end of the session the lines they
    // handed on before go into the store: a port may have taken them from
    // their source for good (a mailbox deletes its messages). After an
    // exit the user confirmed they are dropped. Nothing later reaches a
    // closed store.
    if (!IO->ExitRequested) IO->DrainQueued();
    IO->ExitRequested = true;
    QCoreApplication::sendPostedEvents(IO.get(), TLineIntakeEvent::EventType());
  }
  // A store this run did not open belongs to somebody else (a second
  // writer) or does not exist: its settings are not ours to write.
  const bool saved = !(storeOpened_ && FileExists(Store->XmlFileName())) || SaveConfig();
  if (HardCopy->IsOpen()) HardCopy->Close();
  if (Store) {
    // What the store still cannot write is lost with the close: said,
    // with the lines it refused in this spell.
    Store->FlushRun();
    const auto unstored =
        Store->HeldCount() + static_cast<int64_t>(Store->OfflineQueue().size()) + storeLostLines_;
    if (unstored > 0 && Store->WriteError() != 0) {
      std::string ignored;
      AppendLogLine(ErrorLogFile, "Lines lost at the end", "TMainForm.FormClose",
                    std::to_string(unstored) + " lines could not be written to " +
                        Store->DatFileName() + ": " + SystemErrorText(Store->WriteError()),
                    ignored, clock_);
    }
    Store->Close();
  }
  Jobs->StopHttpPoster();
  return saved;
}

bool TWriterCore::ExitPasswordMatches(const std::string& typed) const {
  return quorin::ExitPasswordMatches(Config->General.ExitPassword, typed);
}

bool TWriterCore::CheckExitPassword() {
  if (Config->General.ExitPassword.empty()) return true;
  std::string typed;
  if (!messages_.AskPassword("Enter Quorin exit password", "", typed)) return false;
  return ExitPasswordMatches(typed);
}

void TWriterCore::TestLinesSwitchedOn() {
  std::string errorText;
  if (TestLines->Check(errorText)) {
    LoadTestLines();
    return;
  }
  ReportProblem(
      "Quorin test lines", "TMainForm.GenerateTestLine",
      errorText + std::string(CRLF) + "The generator sends the missing-file line instead.");
}

void TWriterCore::GenerateTestLine() {
  int64_t recordNo = Store->CurrentIndex() + 1;
  if (recordNo == Store->RecordCount()) recordNo = 0;
  const std::string text =
      TestLines->Next(TRecordNumber{recordNo}, DateTimeText(NowDateTime(clock_)));
  if (!text.empty()) IO->HandleLine(1, -1, text);
}

void TWriterCore::CountDownSms() {
  if (SmsOnCountdown > 0 && --SmsOnCountdown == 0) SmsEnabled = true;
  if (SmsOffCountdown > 0 && --SmsOffCountdown == 0) SmsEnabled = false;
}

void TWriterCore::LogException(const std::exception& e) {
  std::string ignored;
  AppendLogLine(ErrorLogFile, "Exception (" + ExceptionClassName(e) + ")", "", e.what(), ignored,
                clock_);
}

void TWriterCore::ReportProblem(const std::string& caption, const std::string& where,
                                const std::string& text) {
  std::string ignored;
  AppendLogLine(ErrorLogFile, caption, where, text, ignored, clock_);
  if (noBoxes_)
    WriteMessageToStderr(caption, text);
  else if (holdBoxes_)
    heldBoxes_.emplace_back(caption, text);
  else
    messages_.Show(TMsgKind::Warning, caption, text, MsgOk);
}

void TWriterCore::ShowHeldBoxes() {
  holdBoxes_ = false;
  auto held = std::move(heldBoxes_);
  heldBoxes_.clear();
  for (const auto& [caption, text] : held) {
    if (noBoxes_)
      WriteMessageToStderr(caption, text);
    else
      messages_.Show(TMsgKind::Warning, caption, text, MsgOk);
  }
}

void TWriterCore::NoteStoreWrites() {
  const int err = Store->WriteError();
  // Nothing changes while the spell, or its absence, goes on.
  if ((err != 0) == !storeFailure_.empty()) return;
  std::string ignored;
  if (err == 0) {
    // The spell is over; lines lost in it are said once more with its end.
    if (storeLostLines_ > 0)
      AppendLogLine(ErrorLogFile, "The store is written again", "TQuorin.FlushRun",
                    std::to_string(storeLostLines_) + " lines could not be held and are lost",
                    ignored, clock_);
    storeLostLines_ = 0;
    storeFailure_.clear();
    return;
  }
  storeFailure_ = SystemErrorText(err);
  AppendLogLine(ErrorLogFile, "Unable to write the store", "TQuorin.FlushRun",
                Store->DatFileName() + ": " + storeFailure_ +
                    "; the lines are held and the ports held back until it can be written",
                ignored, clock_);
}

std::string TWriterCore::StoreProblemText() const {
  if (storeFailure_.empty()) return "";
  std::string text = "Cannot write the store: " + storeFailure_;
  if (storeLostLines_ > 0) text += ", " + std::to_string(storeLostLines_) + " lines lost";
  return text;
}

std::array<std::string, kStatusPanelCount> TWriterCore::StatusTexts(
    int mouseLine, int mouseCol, const std::string& charText) const {
  std::array<std::string, kStatusPanelCount> p;
  p[0] = ChannelName();
  if (Store)
    p[1] = "Current position: " + std::to_string(Store->CurrentIndex() + 1) + " of " +
           std::to_string(Store->RecordCount());
  if (!storeFailure_.empty()) p[1] += " - " + StoreProblemText();
  p[2] = "Line " + std::to_string(mouseLine) + " Col " + std::to_string(mouseCol);
  p[3] = charText;
  p[4] = std::to_string(Ports->OpenCount()) + " of " + std::to_string(Ports->Count()) +
         " sources open";
  p[5] = Config && Config->General.HardCopyEnabled ? "Print Enabled" : "Print Disabled";
  p[6] = SmsEnabled ? "SMS Enabled" : "SMS Disabled";
  if (SmsOnCountdown > 0) p[6] += " (On:" + std::to_string(SmsOnCountdown) + ")";
  if (SmsOffCountdown > 0) p[6] += " (Off:" + std::to_string(SmsOffCountdown) + ")";
  return p;
}

std::string TWriterCore::ChannelName() const {
  return Store ? Store->ChannelName() : "";
}

std::string TWriterCore::Caption() const {
  return std::string("Quorin writer ver ") + kWriterVersion + " [" +
         (Config ? Config->FileName() : std::string()) + "]";
}

std::string TWriterCore::ApplicationTitle() const {
  return ChannelName() + " W:" + (IO ? IO->LastLine : std::string());
}

bool TWriterCore::StartLpdServer() {
  int64_t pid = 0;
  if (!programs_.StartProgram(DataDir + kLpdProgramName, {}, DataDir, pid)) return false;
  lpdPid_ = pid;
  return true;
}

bool TWriterCore::LpdServerRunning() const {
  return lpdPid_ > 0 && ::kill(static_cast<pid_t>(lpdPid_), 0) == 0;
}

}  // namespace quorin
