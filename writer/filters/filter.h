// The base of every line filter and action job, and the edit protocol that
// every settings window follows: a snapshot of the settings when editing
// begins, Apply changes the live object, OK commits, Cancel returns to the
// snapshot, closing the window's frame only hides it.
//
// The filter library links no widgets: a filter reaches its window through
// TFilterWindow, made by the window factory of its class's entry in the
// filter class registry that the filter was made by or added to a chain of
// (the program's assembly point fills the entries). Every filter object owns
// its own window.
//
// Thread: user-interface thread only (intake, settings windows, scheduler).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "common/datetime.h"

namespace quorin {

class TFilter;
class TFilterRegistry;

// What a filter knows of its settings window.
class TFilterWindow {
 public:
  virtual ~TFilterWindow() = default;  // closes and frees the window at once
  // Shows the window without blocking, or brings it forward unchanged.
  virtual void ShowWindow() = 0;
  // Frees the window once the event loop has it again; used when the window
  // ends the edit from inside one of its own handlers.
  virtual void DisposeLater() { delete this; }
};

using FilterWindowFactory = std::function<std::unique_ptr<TFilterWindow>(TFilter&)>;

// Copies the line state {Text, ColorNo, DateTime, Blink} between the
// filters, the chains and the groups, which each hold their own.
template <typename From, typename To>
void CopyLineState(const From& from, To& to) {
  // Assignments, not moves: both sides keep their buffers from line to line.
  to.Text = from.Text;
  to.ColorNo = from.ColorNo;
  to.DateTime = from.DateTime;
  to.Blink = from.Blink;
}

// Takes the line state from a filter or chain that is done with the line:
// the texts swap buffers, so the text is not copied and both sides keep a
// buffer; what stays in from.Text is stale.
template <typename From, typename To>
void TakeLineState(From& from, To& to) {
  to.Text.swap(from.Text);
  to.ColorNo = from.ColorNo;
  to.DateTime = from.DateTime;
  to.Blink = from.Blink;
}

class TFilter {
 public:
  TFilter() = default;
  // Frees a settings window that is still there; owners call CloseWindow
  // before they free a filter, so the window goes while the filter is whole.
  virtual ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  // Works on the line-state fields; Line is the current text.
  virtual void Process(int channel, int port, const std::string& line);
  // True when, with the present settings, Process on this text would change
  // neither the line state nor anything else: the chain then passes the
  // filter by. Finding that out costs less than Process.
  virtual bool LeavesLineAlone(const std::string& /*text*/) const { return false; }
  // Clears the element, sets its text to the display name and writes
  // "Enabled"; subclasses call this first and add their own children.
  virtual void SaveToXml(pugi::xml_node node) const;
  virtual void LoadFromXml(pugi::xml_node node);
  virtual std::string DisplayName() const;
  // The element name the filter is saved under.
  virtual std::string ClassName() const;
  virtual bool HasSettings() const { return false; }
  // What the last LoadFromXml could not take, for the user (the chain that
  // loads the filter reports it with the other settings notes); empty when
  // everything loaded.
  virtual std::string LoadNotes() const { return {}; }
  // Takes the snapshot unless an edit is under way, then shows the window.
  virtual void Edit();

  // The registry whose entry gives this filter its window and whose commit
  // handler hears of its committed edits; set when the registry makes the
  // filter or a chain takes it. None: no window.
  void SetRegistry(const TFilterRegistry* registry) { registry_ = registry; }
  const TFilterRegistry* Registry() const { return registry_; }

  void TakeSnapshot();
  void RestoreSnapshot();
  void CommitEdit();
  void CancelEdit();

  // The window ends the edit (OK or Cancel): it is freed when its handler returns.
  void ReleaseWindow();
  // Closes and frees the settings window at once, ending an edit in progress
  // as it stands; the filter is about to be freed.
  void CloseWindow();
  TFilterWindow* Window() const { return window_.get(); }

  int32_t TypeId = 0;
  bool Enabled = true;
  bool Editing = false;

  // Line state, copied in and out by the chain around Process.
  std::string Text;
  uint8_t ColorNo = 0;
  TDateTime DateTime = 0;
  uint8_t Blink = 0;

 protected:
  // Default: the window factory of ClassName()'s registry entry; none
  // means no window.
  virtual std::unique_ptr<TFilterWindow> CreateWindow();

 private:
  const TFilterRegistry* registry_ = nullptr;
  std::unique_ptr<pugi::xml_document> snapshot_;
  std::unique_ptr<TFilterWindow> window_;
};

// The base of every action job.
class TPJFilter : public TFilter {};

// An element this program cannot turn into a filter (an unknown display
// name, or a class that is not built in): held as it was loaded and written
// back unchanged in its place, so no configuration is lost. It lets every
// line pass.
class TKeptFilter : public TFilter {
 public:
  TKeptFilter(pugi::xml_node element, std::string displayName);

  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return displayName_; }
  std::string ClassName() const override;
  bool HasSettings() const override { return true; }
  void Edit() override {}

 private:
  static void CopyContent(pugi::xml_node from, pugi::xml_node to);

  pugi::xml_document element_;
  std::string displayName_;
  bool loadedEnabled_ = true;
};

// Adds a note on a line of its own to the notes of a load.
void AddNote(std::string& notes, const std::string& note);

}  // namespace quorin
