// TLXComp: one Line Extractor definition and the tree built from it. Runs
// lines through the tree, reports each sentence's extracted fields and
// feeds the configuration dialog's test view.
//
// Threads: any thread; Lock (re-entrant) serialises evaluation, rebuilding,
// saving and the dialog's edits. Group() may only be used while holding it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/thread_annotations.h"
#include "writer/lx/lx_rules.h"

namespace quorin {

class TLXComp;

// The part of the configuration dialog that the component feeds: the test
// line and the result log. The dialog guards both with a lock of its own.
class LXDialogView {
 public:
  virtual ~LXDialogView() = default;
  virtual void SetTestLine(const std::string& line) = 0;
  virtual void ClearResultLog() = 0;
  virtual void AddResultLogLine(const std::string& line) = 0;
};

// «Sentence1.Tag1.Tag = "AB"»: one result as the dialog's result log shows it.
std::string LXResultLogLine(const TLXFieldResult& result);

class TLXComp {
 public:
  TLXComp();
  ~TLXComp();
  TLXComp(const TLXComp&) = delete;
  TLXComp& operator=(const TLXComp&) = delete;

  std::vector<std::string> Definition() const EXCLUDES(lock_);
  // unheld: the indexes (ascending) of the lines that stand for settings
  // text that is no Windows-1252 text (ReadLXDefinition); they count until
  // SaveDefinition writes the tree over the definition.
  void SetDefinition(std::vector<std::string> lines, std::vector<std::size_t> unheld = {})
      EXCLUDES(lock_);
  // The definition as one text, each line ended by CR LF.
  std::string DefinitionText() const EXCLUDES(lock_);

  // Builds the tree from the definition. On an unknown class or too deep
  // nesting the tree holds what was read before it and the message is
  // handed back.
  bool Rebuild(std::string& errorText) EXCLUDES(lock_);
  void Rebuild() EXCLUDES(lock_);
  // Rebuild, telling the user what of the definition is not in the tree
  // (UnreadNotes). True when the whole definition was taken.
  bool RebuildWithNotes(std::string& notes) EXCLUDES(lock_);
  // What of the definition the last rebuild left out of the tree: one line
  // per skipped line (the first few) and the reason the read stopped, if it
  // did; empty when the tree holds it all. SaveDefinition drops that part.
  std::string UnreadNotes() const EXCLUDES(lock_);
  // Writes the tree over the definition.
  void SaveDefinition() EXCLUDES(lock_);
  // The tree as definition text (what SaveDefinition would make of it),
  // each line ended by CR LF; the definition stays as it is.
  std::string TreeText() const EXCLUDES(lock_);

  // Holds the component's lock for a scope (the dialog's structural edits).
  class SCOPED_CAPABILITY Guard {
   public:
    explicit Guard(TLXComp& comp) ACQUIRE(comp.lock_) : comp_(comp) { comp_.lock_.lock(); }
    ~Guard() RELEASE() {
      comp_.RefreshIdle();
      comp_.lock_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    TLXComp& comp_;
  };

  void EnterLock() ACQUIRE(lock_) { lock_.lock(); }
  void LeaveLock() RELEASE(lock_) {
    RefreshIdle();
    lock_.unlock();
  }

  void ProcessLine(std::string_view line) EXCLUDES(lock_);
  // True when ProcessLine would change nothing: no rule in the tree is
  // enabled and no dialog shows the lines. Asked for every line, so it takes
  // no lock: worked out whenever a holder of the lock may have changed either.
  bool IsIdle() const { return idle_.load(std::memory_order_acquire); }
  // A line typed into the dialog to try the tree: evaluated like ProcessLine
  // and shown in the dialog, but its results go nowhere else (not to
  // OnResultFields), so a trial never counts as a real line.
  void ProcessTestLine(std::string_view line) EXCLUDES(lock_);
  // Called by the tree during ProcessLine, with the lock held; takes it
  // once more (it is re-entrant) for the dialog.
  void DoResultFields(const TLXFieldResults& fieldResults);

  // The current tree; hold the lock while using it.
  TLXGroup& Group() REQUIRES(lock_) { return *group_; }
  // Counts the trees installed so far: a holder of pointers into the tree
  // sees whether they still point into the current one.
  uint64_t TreeGeneration() const REQUIRES(lock_) { return generation_; }

  // The dialog, owned by the application; nullptr until it exists.
  void SetDialog(LXDialogView* dialog) EXCLUDES(lock_);
  LXDialogView* Dialog() const EXCLUDES(lock_);

  TLXOnResultFields OnResultFields;
  std::function<void(TLXComp& sender)> OnDialogOkClick;
  std::function<void(TLXComp& sender)> OnDialogCancelClick;

 private:
  void InstallTree(std::unique_ptr<TLXGroup> group) REQUIRES(lock_);
  void RefreshIdle() REQUIRES(lock_);
  // Ends an evaluation: the trees it outlived go.
  void EndEvaluation() REQUIRES(lock_);
  void Evaluate(std::string_view line, bool testLine) EXCLUDES(lock_);

  mutable TRecursiveMutex lock_;
  std::vector<std::string> definition_ GUARDED_BY(lock_);
  std::vector<std::size_t> unheld_ GUARDED_BY(lock_);
  std::string unread_ GUARDED_BY(lock_);
  std::unique_ptr<TLXGroup> group_ GUARDED_BY(lock_);
  // Trees replaced while a line is being evaluated live until it is done.
  std::vector<std::unique_ptr<TLXGroup>> retired_ GUARDED_BY(lock_);
  bool evaluating_ GUARDED_BY(lock_) = false;
  bool testLine_ GUARDED_BY(lock_) = false;
  uint64_t generation_ GUARDED_BY(lock_) = 0;
  LXDialogView* dialog_ GUARDED_BY(lock_) = nullptr;
  std::atomic<bool> idle_{true};
};

}  // namespace quorin
