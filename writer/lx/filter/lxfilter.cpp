/*
 * TLXFilter wraps one TLXComp. The constructor routes the component's results to the shared
 * TLXDatabase and the dialog's OK and Cancel to CommitEdit and CancelEdit. Process hands every
 * line to the component. LoadFromXml reads the Data children into definition lines. It marks the
 * lines that fail strict reading as unheld and keeps the raw element, so that SaveToXml writes it
 * back unchanged while the definition still equals what was loaded. TPJReplaceLX only asks the
 * database to replace values in its Text. PlugLXFilterClasses registers factories for both
 * classes.
 */
#include "writer/lx/filter/lxfilter.h"

#include "common/text.h"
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
  const std::vector<std::string> lines = extractor_->Definition();
  // Any change to the definition lines since the load makes them differ from keptDefinition_, and
  // Data is then rebuilt from the current lines.
  if (keptData_.first_child() && lines == keptDefinition_) {
    // The definition as loaded: its lines that are no Windows-1252 text go
    // back as the file held them.
    node.append_copy(keptData_.first_child());
    return;
  }
  pugi::xml_node data = node.append_child("Data");
  // LoadFromXml reads these children back by position, not by name, so their order carries the
  // line order.
  for (size_t i = 0; i < lines.size(); ++i) xml::AddText(data, "L" + std::to_string(i), lines[i]);
}

void TLXFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  const pugi::xml_node data = xml::Child(node, "Data");
  if (!data) return;
  std::vector<std::string> lines;
  std::vector<std::size_t> unheld;
  std::string text, why;
  for (pugi::xml_node line = data.first_child(); line; line = line.next_sibling()) {
    if (line.type() != pugi::node_element) continue;
    if (!xml::StrictNodeText(line, text, why)) {
      // Shown as it is, so the notes and the dialog say what the file holds.
      unheld.push_back(lines.size());
      text = ShownUtf8(line.text().get());
    }
    lines.push_back(std::move(text));
  }
  // The raw element is kept only when some line failed strict reading; a clean load drops whatever
  // an earlier load kept.
  keptData_.reset();
  keptDefinition_.clear();
  if (!unheld.empty()) {
    keptData_.append_copy(data);
    keptDefinition_ = lines;
  }
  extractor_->SetDefinition(std::move(lines), std::move(unheld));
  std::string notes;
  loadNotes_.clear();
  // loadNotes_ is cleared first, so a definition that reads whole leaves it empty; the prefix says
  // where the notes come from once a chain gathers them.
  if (!extractor_->RebuildWithNotes(notes)) loadNotes_ = "Line Extractor definition:\n" + notes;
}

bool TLXFilter::HasSettings() const {
  // The empty tree writes 4 lines, so a fifth line means the tree holds more than the root group.
  return extractor_->Definition().size() > kEmptyDefinitionLines;
}

void TPJReplaceLX::Process(int, int, const std::string&) {
  database_.ReplaceLX(Text);
}

// && stops at the first failure, leaving errorText from that plug. Both factories hold database by
// reference, so it must outlive every filter they build.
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
