#include "writer/lx/lx_comp.h"

#include "common/text.h"
#include "writer/lx/lx_definition.h"

namespace quorin {

namespace {

// Definition lines as one text, each line ended by CR LF.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += CRLF;
  }
  return text;
}

// What of a definition the tree lacks, for the user: one line per skipped
// line (the first few) and the reason the read stopped, if it did; empty
// when the tree holds the whole definition.
std::string UnreadParts(bool whole, const std::string& errorText,
                        const std::vector<std::string>& skipped) {
  std::string notes;
  const auto add = [&notes](const std::string& line) {
    if (!notes.empty()) notes += '\n';
    notes += line;
  };
  constexpr std::size_t kShown = 10;
  for (std::size_t i = 0; i < skipped.size() && i < kShown; ++i) add(skipped[i]);
  if (skipped.size() > kShown)
    add("... and " + std::to_string(skipped.size() - kShown) + " more lines are skipped.");
  if (!whole) {
    // The message's own line breaks, without its empty line.
    std::string reason;
    for (const std::string& line : SplitLXDefinitionText(errorText))
      if (!line.empty()) reason += (reason.empty() ? "" : "\n") + line;
    add(reason);
    add("The definition is not read on from there.");
  }
  return notes;
}

}  // namespace

std::string LXResultLogLine(const TLXFieldResult& result) {
  return result.SentenceName + "." + result.FieldName + "." +
         std::string(FieldTypeName(result.FieldType)) + " = \"" + result.RawValue + "\"";
}

TLXComp::TLXComp() {
  Rebuild();
}

TLXComp::~TLXComp() = default;

std::vector<std::string> TLXComp::Definition() const {
  TMutexLock guard(lock_);
  return definition_;
}

void TLXComp::SetDefinition(std::vector<std::string> lines, std::vector<std::size_t> unheld) {
  TMutexLock guard(lock_);
  definition_ = std::move(lines);
  unheld_ = std::move(unheld);
}

std::string TLXComp::DefinitionText() const {
  TMutexLock guard(lock_);
  return JoinLines(definition_);
}

void TLXComp::InstallTree(std::unique_ptr<TLXGroup> group) {
  // A result handler may rebuild while the old tree is still being walked.
  if (evaluating_ && group_) retired_.push_back(std::move(group_));
  group_ = std::move(group);
  ++generation_;
  group_->OnResultFields = [this](const TLXFieldResults& r) { DoResultFields(r); };
  RefreshIdle();
}

bool TLXComp::Rebuild(std::string& errorText) {
  TMutexLock guard(lock_);
  std::unique_ptr<TLXGroup> group;
  std::vector<std::string> skipped;
  const bool ok = ReadLXDefinition(definition_, 0, group, errorText, &skipped, unheld_);
  InstallTree(std::move(group));
  unread_ = UnreadParts(ok, errorText, skipped);
  return ok;
}

bool TLXComp::RebuildWithNotes(std::string& notes) {
  std::string errorText;
  Rebuild(errorText);
  notes = UnreadNotes();
  return notes.empty();
}

std::string TLXComp::UnreadNotes() const {
  TMutexLock guard(lock_);
  return unread_;
}

std::string TLXComp::TreeText() const {
  TMutexLock guard(lock_);
  std::vector<std::string> lines;
  WriteLXDefinition(*group_, lines);
  return JoinLines(lines);
}

void TLXComp::Rebuild() {
  std::string ignored;
  Rebuild(ignored);
}

void TLXComp::SaveDefinition() {
  TMutexLock guard(lock_);
  WriteLXDefinition(*group_, definition_);
  unheld_.clear();
  unread_.clear();
}

void TLXComp::ProcessLine(std::string_view line) {
  Evaluate(line, false);
}

void TLXComp::RefreshIdle() {
  bool idle = !dialog_;
  if (idle && group_ && !group_->Disabled)
    for (const auto& child : group_->Children)
      if (!child->Disabled) idle = false;
  idle_.store(idle, std::memory_order_release);
}

void TLXComp::ProcessTestLine(std::string_view line) {
  Evaluate(line, true);
}

void TLXComp::Evaluate(std::string_view line, bool testLine) {
  TMutexLock guard(lock_);
  // A result handler that hands a line back in would clear the results it
  // is reading; such a line is not evaluated.
  if (evaluating_) return;
  if (dialog_) {
    dialog_->SetTestLine(std::string(line));
    dialog_->ClearResultLog();
  }
  evaluating_ = true;
  testLine_ = testLine;
  TLXGroup* group = group_.get();
  group->Line.assign(line);
  try {
    group->Evaluate();
  } catch (...) {
    EndEvaluation();
    throw;
  }
  EndEvaluation();
}

void TLXComp::EndEvaluation() {
  evaluating_ = false;
  testLine_ = false;
  retired_.clear();
}

void TLXComp::DoResultFields(const TLXFieldResults& fieldResults) {
  TMutexLock guard(lock_);
  if (OnResultFields && !testLine_) OnResultFields(fieldResults);
  if (dialog_)
    for (const TLXFieldResult& r : fieldResults) dialog_->AddResultLogLine(LXResultLogLine(r));
}

void TLXComp::SetDialog(LXDialogView* dialog) {
  TMutexLock guard(lock_);
  dialog_ = dialog;
  RefreshIdle();
}

LXDialogView* TLXComp::Dialog() const {
  TMutexLock guard(lock_);
  return dialog_;
}

}  // namespace quorin
