#include "writer/intake.h"

#include <QCoreApplication>
#include <stdexcept>

#include "common/settings.h"

namespace quorin {

TIOForm::TIOForm(TScreenRing& screenRing, const Clock& clock, QObject* parent)
    : QObject(parent), screenRing_(screenRing), clock_(clock) {}

void TIOForm::PostLine(int channel, int port, std::string text) {
  QCoreApplication::postEvent(this,
                              new TLineIntakeEvent(TLineIntakeRec{channel, port, std::move(text)}));
}

void TIOForm::ChannelLine(int serINo, int port, bool, const std::string& line) {
  PostLine(serINo, port, line);
}

bool TIOForm::event(QEvent* event) {
  if (event->type() != TLineIntakeEvent::EventType()) return QObject::event(event);
  // Nothing may escape into the event loop; a line that fails is lost alone.
  try {
    auto* e = static_cast<TLineIntakeEvent*>(event);
    if (!ExitRequested) HandleLine(e->Rec.Channel, e->Rec.Port, e->Rec.Text);
  } catch (const std::exception& e) {
    if (Hooks.LineFailed) Hooks.LineFailed(e);
  } catch (...) {
    if (Hooks.LineFailed) Hooks.LineFailed(std::runtime_error("unknown exception"));
  }
  return true;
}

void TIOForm::HandleLine(int channel, int port, const std::string& text) {
  if (text.empty() || FileBlockInput) return;
  ProcessLine(channel, port, text);
}

void TIOForm::ProcessLine(int channel, int port, const std::string& text) {
  TQuorLine line;
  line.Text = text;
  if (Hooks.FilterLine) {
    if (!Hooks.FilterLine(TChannelIndex{channel}, TPortNumber{port}, line)) return;
  } else {
    line.DateTime = NowDateTime(clock_);
  }
  if (line.Text.empty()) return;
  AcceptLine(line);
  // A line that print-all has printed already is not printed again.
  if (Hooks.PrintLine && General && !General->PrintAllLines && General->HardCopyEnabled &&
      !HardCopyDisabledSet.test(line.ColorNo))
    Hooks.PrintLine(line.Text);
}

void TIOForm::LogMessage(const std::string& text) {
  TQuorLine line;
  line.DateTime = NowDateTime(clock_);
  line.Text = text;
  AcceptLine(line);
}

void TIOForm::AcceptLine(const TQuorLine& line) {
  LastLine = line.Text;
  ++acceptedCount_;
  if (Hooks.PrintLine && General && General->PrintAllLines) Hooks.PrintLine(line.Text);
  screenRing_.Add(line);
  if (Hooks.LineShown) Hooks.LineShown(line);
  if (Hooks.StoreLine) Hooks.StoreLine(line);
}

}  // namespace quorin
