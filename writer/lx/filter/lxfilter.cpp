#include "writer/lx/filter/lxfilter.h"

#include "common/xmldoc.h"
#include "writer/filters/filterarr.h"

namespace quorin {
namespace {

// An empty tree is written as four lines: the root group's object, name,
// end and a blank.
constexpr size_t kEmptyDefinitionLines = 4;

}  // namespace

TLXFilter::TLXFilter(TLXDatabase& database)
    : database_(database), extractor_(std::make_unique<TLXComp>()) {
  extractor_->OnResultFields = [this](const TLXFieldResults& results) {
    database_.ResultFields(results);
  };
  extractor_->OnDialogOkClick = [this](TLXComp&) { CommitEdit(); };
  extractor_->OnDialogCancelClick = [this](TLXComp&) { CancelEdit(); };
}

TLXFilter::~TLXFilter() {
  CloseWindow();
}

void TLXFilter::Process(int, int, const std::string& line) {
  extractor_->ProcessLine(line);
}

void TLXFilter::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  pugi::xml_node data = node.append_child("Data");
  const std::vector<std::string> lines = extractor_->Definition();
  for (size_t i = 0; i < lines.size(); ++i) xml::AddText(data, "L" + std::to_string(i), lines[i]);
}

void TLXFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  const pugi::xml_node data = xml::Child(node, "Data");
  if (!data) return;
  std::vector<std::string> lines;
  for (pugi::xml_node line = data.first_child(); line; line = line.next_sibling()) {
    if (line.type() == pugi::node_element) lines.push_back(xml::NodeText(line));
  }
  extractor_->SetDefinition(std::move(lines));
  std::string notes;
  loadNotes_.clear();
  if (!extractor_->RebuildWithNotes(notes)) loadNotes_ = "Line Extractor definition:\n" + notes;
}

bool TLXFilter::HasSettings() const {
  return extractor_->Definition().size() > kEmptyDefinitionLines;
}

void TPJReplaceLX::Process(int, int, const std::string&) {
  database_.ReplaceLX(Text);
}

bool PlugLXFilterClasses(TFilterRegistry& registry, TLXDatabase& database, std::string& errorText) {
  return registry.PlugFilterClass(
             "TLXFilter",
             [&database]() -> std::unique_ptr<TFilter> {
               return std::make_unique<TLXFilter>(database);
             },
             errorText) &&
         registry.PlugFilterClass(
             "TPJReplaceLX",
             [&database]() -> std::unique_ptr<TFilter> {
               return std::make_unique<TPJReplaceLX>(database);
             },
             errorText);
}

}  // namespace quorin
