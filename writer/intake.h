// The line intake: every received line, from whatever thread, travels to the
// user-interface thread as one posted event (message 7006) and there runs
// through the pipeline: drop empty or blocked lines, the filter groups, the
// screen ring, the store and the hard copy.
//
// Threads: PostLine and ChannelLine from any thread; everything else on the
// user-interface thread that owns the object.
#pragma once

#include <QEvent>
#include <QObject>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "common/datetime.h"
#include "common/line.h"
#include "writer/colorgroups.h"
#include "writer/screenring.h"

namespace quorin {

struct TGeneralSettings;

inline constexpr int kLineIntakeMessage = 7006;

// One posted line; the event owns its private copy of the text.
struct TLineIntakeRec {
  int Channel = 0;  // the port's index SerINo, or kInjectedLineChannel
  int Port = 0;     // the number the port passes with its line event
  std::string Text;
};

class TLineIntakeEvent : public QEvent {
 public:
  static QEvent::Type EventType() { return static_cast<QEvent::Type>(kLineIntakeMessage); }
  explicit TLineIntakeEvent(TLineIntakeRec rec) : QEvent(EventType()), Rec(std::move(rec)) {}
  TLineIntakeRec Rec;
};

// The stages that other parts of the writer supply. Any may be empty.
struct TIntakeHooks {
  // The filter groups: line.Text holds the received text; stamps the line
  // and runs its chains; false when the line is suppressed. Empty: stamped
  // with the current time, colour group 0, no blink.
  std::function<bool(TChannelIndex channel, TPortNumber port, TQuorLine& line)> FilterLine;
  // Appends the accepted line to the store.
  std::function<void(const TQuorLine& line)> StoreLine;
  // Prints one line raw on the hard-copy printer.
  std::function<void(const std::string& text)> PrintLine;
  // The line is in the screen ring: the main window refreshes and repaints.
  std::function<void(const TQuorLine& line)> LineShown;
  // A stage threw while handling a line; that line is lost, the intake goes on.
  std::function<void(const std::exception& e)> LineFailed;
};

class TIOForm : public QObject {
 public:
  TIOForm(TScreenRing& screenRing, const Clock& clock = SystemClock(), QObject* parent = nullptr);

  // Any thread: copies the text and posts it; never waits.
  void PostLine(int channel, int port, std::string text);
  // The line event of every port (any thread); serINo is the port's index.
  void ChannelLine(int serINo, int port, bool calledFromThread, const std::string& line);

  // User-interface thread.
  void HandleLine(int channel, int port, const std::string& text);
  void ProcessLine(int channel, int port, const std::string& text);
  // Shows and stores a line of the program's own, bypassing the filters.
  void LogMessage(const std::string& text);
  // Shows, stores and, with print-all, prints one line.
  void AcceptLine(const TQuorLine& line);

  TIntakeHooks Hooks;
  // Printing choices (PrintAllLines, HardCopyEnabled); none = nothing printed.
  const TGeneralSettings* General = nullptr;
  TColourGroupSet HardCopyDisabledSet;
  // Set when an exit was confirmed: posted lines are dropped from then on.
  bool ExitRequested = false;
  // "Block input from I/O ports": every line is dropped while set.
  bool FileBlockInput = false;
  std::string LastLine;

  TScreenRing& ScreenRing() { return screenRing_; }
  uint64_t AcceptedCount() const { return acceptedCount_; }

 protected:
  bool event(QEvent* event) override;

 private:
  TScreenRing& screenRing_;
  const Clock& clock_;
  uint64_t acceptedCount_ = 0;
};

}  // namespace quorin
