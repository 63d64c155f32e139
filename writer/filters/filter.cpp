/*
 * Implements the filter base's settings and edit protocol: the window is made on first Edit from
 * the registry entry of the class name, a snapshot document holds the settings saved when an edit
 * starts, and Cancel reloads them. TKeptFilter holds an element it cannot read in a document of
 * its own and copies it back out on save.
 */
#include "writer/filters/filter.h"

#include "common/xmldoc.h"
#include "writer/filters/filterarr.h"

namespace quorin {

TFilter::~TFilter() {
  window_.reset();
}

void TFilter::CloseWindow() {
  window_.reset();
  Editing = false;
}

void TFilter::Process(int, int, const std::string&) {}

void TFilter::SaveToXml(pugi::xml_node node) const {
  xml::RemoveChildren(node);
  xml::SetNodeText(node, DisplayName());
  xml::AddBool(node, "Enabled", Enabled);
}

void TFilter::LoadFromXml(pugi::xml_node node) {
  Enabled = xml::ReadBool(node, "Enabled", true);
}

std::string TFilter::DisplayName() const {
  return ClassName();
}

std::string TFilter::ClassName() const {
  return "TFilter";
}

void TFilter::Edit() {
  // Opening the window again during an edit keeps the first snapshot, so Cancel returns to the
  // settings from before any Apply.
  if (!Editing) TakeSnapshot();
  if (!window_) window_ = CreateWindow();
  if (!window_) return;  // a class without a settings window
  Editing = true;
  window_->ShowWindow();
}

std::unique_ptr<TFilterWindow> TFilter::CreateWindow() {
  const TFilterRec* entry = registry_ ? registry_->FindByClassName(ClassName()) : nullptr;
  return entry && entry->WindowClass ? entry->WindowClass(*this) : nullptr;
}

void TFilter::TakeSnapshot() {
  // The snapshot document and its root element are made once; each later snapshot overwrites that
  // element.
  if (!snapshot_) {
    snapshot_ = std::make_unique<pugi::xml_document>();
    snapshot_->append_child("Snapshot");
  }
  SaveToXml(snapshot_->document_element());
}

void TFilter::RestoreSnapshot() {
  if (snapshot_) LoadFromXml(snapshot_->document_element());
}

void TFilter::CommitEdit() {
  if (registry_ && registry_->OnCommitEdit) registry_->OnCommitEdit(*this);
  Editing = false;
}

void TFilter::CancelEdit() {
  RestoreSnapshot();
  Editing = false;
}

void TFilter::ReleaseWindow() {
  // Ownership is given up before disposal, so window_ is null at once and the next Edit builds a
  // fresh window.
  if (window_) window_.release()->DisposeLater();
}

TKeptFilter::TKeptFilter(pugi::xml_node element, std::string displayName)
    : displayName_(std::move(displayName)) {
  LoadFromXml(element);
}

void TKeptFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  loadedEnabled_ = Enabled;
  // The element keeps its first name, also when a snapshot is restored into it.
  pugi::xml_node kept = element_.first_child();
  if (!kept) kept = element_.append_child(node.name());
  CopyContent(node, kept);
}

void TKeptFilter::SaveToXml(pugi::xml_node node) const {
  CopyContent(element_.first_child(), node);
  // The one setting the setup window can change on an element we cannot read.
  if (Enabled != loadedEnabled_) xml::SetChildText(node, "Enabled", Enabled ? "True" : "False");
}

void TKeptFilter::CopyContent(pugi::xml_node from, pugi::xml_node to) {
  // Children and attributes are both cleared first, so the target ends up an exact copy rather
  // than a merge.
  xml::RemoveChildren(to);
  while (pugi::xml_attribute a = to.first_attribute()) to.remove_attribute(a);
  for (pugi::xml_attribute a : from.attributes()) to.append_attribute(a.name()) = a.value();
  for (pugi::xml_node c : from.children()) to.append_copy(c);
}

std::string TKeptFilter::ClassName() const {
  return element_.first_child().name();
}

void AddNote(std::string& notes, const std::string& note) {
  if (!notes.empty()) notes += '\n';
  notes += note;
}

}  // namespace quorin
