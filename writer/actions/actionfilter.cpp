/*
 * Matches each line against up to 255 numbered rules and runs the job lists of those that match. A
 * TActionColor compiles its two searches into trees under one shared word budget and combines
 * their results with CombineSearches. TActionFilter matches through a TRuleIndex rebuilt lazily
 * from those trees, with MatchPlain as the slow equivalent, so every change to which rules exist
 * or to their trees must set indexStale_. XML elements it cannot use are kept and written back.
 */
#include "writer/actions/actionfilter.h"

#include "common/errorlog.h"
#include "common/text.h"
#include "common/xmldoc.h"
#include "platform/messagebox.h"

namespace quorin {

std::string OperandText(uint8_t operand) {
  switch (operand) {
    case opOr:
      return "Or";
    case opAnd:
      return "And";
    case opAndNot:
      return "AndNot";
    default:
      return "";
  }
}

// Case-insensitive; empty or unknown text, including the empty text OperandText gives for unknown
// values, becomes Or.
uint8_t OperandFromText(std::string_view text) {
  const std::string u = UpperCase(text);
  if (u == "AND") return opAnd;
  if (u == "ANDNOT") return opAndNot;
  return opOr;
}

// a1 and a2 mark an absent search, which drops out: the other one decides alone, the second
// negated for AndNot. Example: both present and true with AndNot give false.
bool CombineSearches(bool r1, bool a1, bool r2, bool a2, uint8_t operand) {
  if (a2) return r1;
  if (a1) return operand == opAndNot ? !r2 : r2;
  switch (operand) {
    case opAnd:
      return r1 && r2;
    case opAndNot:
      return r1 && !r2;
    default:
      return r1 || r2;
  }
}

TActionColor::TActionColor(TActionFilter* owner)
    : Owner(owner), Jobs(owner ? owner->Context().Registry : nullptr) {
  Jobs.Name = "Actions";
  Jobs.SaveAll = true;
}

TActionColor::~TActionColor() = default;

// Both trees share one budget, so the word limit counts both searches together; TreesChanged makes
// the owner's index rebuild from the new trees.
void TActionColor::Rebuild() {
  Tree1.Clear();
  Tree2.Clear();
  WordCount = 0;
  const TActionContext* context = Owner ? &Owner->Context() : nullptr;
  TWordFiles files(context ? context->DataDir : std::string());
  TWordBudget budget;
  budget.LimitReached = [context] {
    if (context && context->Messages)
      context->Messages->Show(TMsgKind::Error, "Action filter", kWordLimitMessage, MsgOk);
    if (context)
      context->LogError("Word files of an action rule", "TActionColor.Rebuild", kWordLimitMessage);
  };
  Tree1.Build(Search1, files, budget);
  Tree2.Build(Search2, files, budget);
  WordCount = budget.WordCount;
  if (Owner) Owner->TreesChanged();
}

// A rule with both searches empty never matches; scratch_ is working space reused between calls.
bool TActionColor::Matches(std::string_view text) const {
  if (Tree1.Empty() && Tree2.Empty()) return false;
  bool r1, a1, r2, a2;
  Tree1.Evaluate(text, r1, a1, scratch_);
  Tree2.Evaluate(text, r2, a2, scratch_);
  return CombineSearches(r1, a1, r2, a2, Operand);
}

void TActionColor::RunJobs() {
  if (!Owner) return;
  TActionFilter& f = *Owner;
  const int count = Jobs.Count();
  // Checking the live count too keeps a shrinking list from being indexed past its end; jobs added
  // meanwhile are not reached.
  for (int i = 0; i < count && i < Jobs.Count(); ++i) {
    TFilter& job = *Jobs.Items(i);
    // Jobs get the rule's colour number, and their line state is copied back afterwards, so each
    // job sees what the previous one changed.
    job.Text = f.Text;
    job.DateTime = f.DateTime;
    job.ColorNo = static_cast<uint8_t>(ColorNo);
    job.Blink = f.Blink;
    job.Process(f.Channel, f.Port, f.Text);
    CopyLineState(job, f);
  }
}

// The Use flag does not count: a switched-off rule with a search or configured job is still saved.
bool TActionColor::IsUsed() const {
  return !Search1.empty() || !Search2.empty() || (Jobs.Count() > 0 && Jobs.AnyHasSettings());
}

void TActionColor::SaveToXml(pugi::xml_node node) const {
  xml::AddInt(node, "ColorNo", ColorNo);
  xml::AddBool(node, "Use", Use);
  xml::AddText(node, "Search1", Search1);
  xml::AddText(node, "Operand", OperandText(Operand));
  xml::AddText(node, "Search2", Search2);
  xml::AddBool(node, "Blink", Blink);
  if (Jobs.Count() > 0) Jobs.SaveToXml(node.append_child("Actions"));
}

bool TActionColor::LoadFromXml(pugi::xml_node node, std::string& notes) {
  // Read first so the note can name the rule.
  ColorNo = xml::ReadInt(node, "ColorNo", 0);
  std::string why;
  if (!xml::ReadStrictText(node, "Search1", Search1, why) ||
      !xml::ReadStrictText(node, "Search2", Search2, why)) {
    // Lines are Windows-1252: no line could hold such a search.
    AddNote(notes,
            "Action rule " + std::to_string(ColorNo) + " is not used and is kept as written: " + why);
    return false;
  }
  Use = xml::ReadBool(node, "Use", false);
  Operand = OperandFromText(xml::ReadText(node, "Operand", ""));
  Blink = xml::ReadBool(node, "Blink", false);
  // Cleared first so a reload does not append to the old jobs.
  Jobs.Clear();
  if (pugi::xml_node jobs = xml::Child(node, "Actions")) {
    Jobs.LoadFromXml(jobs, notes);
    Jobs.Name = "Actions";
  }
  return true;
}

TActionFilter::TActionFilter(TActionContext context) : context_(std::move(context)) {}

TActionFilter::~TActionFilter() {
  for (auto& r : rules_)
    if (r) r->Jobs.Clear();
}

// Numbers outside 1..255 give null; a new rule marks the index stale so MatchFast picks it up.
TActionColor* TActionFilter::EnsureRule(int n) {
  if (n < 1 || n > kMaxRules) return nullptr;
  auto& slot = rules_[static_cast<size_t>(n)];
  if (!slot) {
    slot = std::make_unique<TActionColor>(this);
    slot->ColorNo = n;
    indexStale_ = true;
  }
  return slot.get();
}

void TActionFilter::Edit() {
  for (int n = 1; n <= kMaxRules; ++n) EnsureRule(n);
  TFilter::Edit();
}

void TActionFilter::ClearRules() {
  for (auto& r : rules_)
    if (r) {
      r->Jobs.Clear();
      r.reset();
    }
  indexStale_ = true;
}

TActionColor* TActionFilter::Rule(int n) const {
  return n >= 1 && n <= kMaxRules ? rules_[static_cast<size_t>(n)].get() : nullptr;
}

void TActionFilter::RebuildAll() {
  for (auto& r : rules_)
    if (r) r->Rebuild();
  indexStale_ = true;
}

// EnableGroup 0 takes every rule, 2 only rules with Use set; any other value makes both match
// functions return no rules.
bool TActionFilter::Takes(const TActionColor& rule) const {
  return EnableGroup == 0 || (EnableGroup == 2 && rule.Use);
}

std::bitset<TActionFilter::kMaxRules + 1> TActionFilter::MatchPlain(std::string_view text) const {
  std::bitset<kMaxRules + 1> matched;
  if (EnableGroup != 0 && EnableGroup != 2) return matched;
  for (int n = 1; n <= kMaxRules; ++n) {
    const TActionColor* r = rules_[static_cast<size_t>(n)].get();
    if (r && Takes(*r) && r->Matches(text)) matched.set(static_cast<size_t>(n));
  }
  return matched;
}

std::bitset<TActionFilter::kMaxRules + 1> TActionFilter::MatchFast(std::string_view text) {
  std::bitset<kMaxRules + 1> matched;
  if (EnableGroup != 0 && EnableGroup != 2) return matched;
  // The index holds pointers to the rules' trees, so it must be rebuilt after rules are created,
  // replaced or rebuilt.
  if (indexStale_) {
    TRuleIndex::TreeTable trees{};
    present_.clear();
    for (int n = 1; n <= kMaxRules; ++n)
      if (const TActionColor* r = rules_[static_cast<size_t>(n)].get()) {
        trees[static_cast<size_t>(n)] = {&r->Tree1, &r->Tree2};
        present_.push_back(n);
      }
    index_.Build(trees);
    indexStale_ = false;
  }
  // Rules are only ever added, and every addition marks the index stale, so
  // the list of slots in use is current; the other slots cost nothing.
  std::bitset<TRuleIndex::kRules> wanted;
  for (const int n : present_) {
    const TActionColor* r = rules_[static_cast<size_t>(n)].get();
    // Rules with no search are left out, as Matches rejects them, so both paths agree.
    if (Takes(*r) && !(r->Tree1.Empty() && r->Tree2.Empty())) wanted.set(static_cast<size_t>(n));
  }
  if (wanted.none()) return matched;
  index_.Evaluate(text, wanted);
  for (const int n : present_) {
    if (!wanted.test(static_cast<size_t>(n))) continue;
    const auto& res = index_.Result[static_cast<size_t>(n)];
    const auto& abs = index_.Absent[static_cast<size_t>(n)];
    if (CombineSearches(res[0], abs[0], res[1], abs[1], rules_[static_cast<size_t>(n)]->Operand))
      matched.set(static_cast<size_t>(n));
  }
  return matched;
}

void TActionFilter::Process(int channel, int port, const std::string& line) {
  Channel = channel;
  Port = port;
  const std::bitset<kMaxRules + 1> matched = MatchFast(line);
  if (matched.none()) return;
  // Each match overwrites ColorNo and Blink, so the highest wins: with rules 3 (blinking) and 7
  // (not) matching, the line gets group 7 and Blink 0. Without a match both keep their previous
  // values.
  for (int n = 1; n <= kMaxRules; ++n) {
    if (!matched.test(static_cast<size_t>(n))) continue;
    ColorNo = static_cast<uint8_t>(n);
    Blink = rules_[static_cast<size_t>(n)]->Blink ? 1 : 0;
  }
  RunJobs(matched);
}

void TActionFilter::RunJobs(const std::bitset<kMaxRules + 1>& matched) {
  for (int n = 1; n <= kMaxRules; ++n) {
    if (!matched.test(static_cast<size_t>(n))) continue;
    if (TActionColor* r = rules_[static_cast<size_t>(n)].get()) r->RunJobs();
  }
}

// Kept elements count as settings so they are saved even when no rule is used.
bool TActionFilter::HasSettings() const {
  for (const auto& r : rules_)
    if (r && r->IsUsed()) return true;
  return static_cast<bool>(kept_.first_child());
}

void TActionFilter::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  xml::AddInt(node, "EnableGroup", EnableGroup);
  for (int n = 1; n <= kMaxRules; ++n) {
    const TActionColor* r = rules_[static_cast<size_t>(n)].get();
    if (r && r->IsUsed()) r->SaveToXml(node.append_child("Action"));
  }
  for (pugi::xml_node k : kept_.children()) node.append_copy(k);
}

void TActionFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  // Rules already in slots are not cleared: slots the file names are replaced, the rest keep their
  // rules.
  EnableGroup = xml::ReadInt(node, "EnableGroup", 0);
  loadNotes_.clear();
  kept_.reset();
  const pugi::xml_node enabled = xml::Child(node, "Enabled");
  const pugi::xml_node enableGroup = xml::Child(node, "EnableGroup");
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || c == enabled || c == enableGroup) continue;
    if (std::string_view(c.name()) != "Action") {
      // Not a rule (the name must match exactly): written back as it was.
      kept_.append_copy(c);
      continue;
    }
    auto rule = std::make_unique<TActionColor>(this);
    if (!rule->LoadFromXml(c, loadNotes_)) {
      kept_.append_copy(c);
      continue;
    }
    // The number comes from the file, so a rule numbered 0 or 300 is kept unchanged and logged
    // instead.
    if (rule->ColorNo < 1 || rule->ColorNo > kMaxRules) {
      // No slot for it: kept unused, so nothing the user wrote is lost.
      kept_.append_copy(c);
      const std::string what = "Action rule with ColorNo \"" + xml::ReadText(c, "ColorNo", "") +
                               "\" (not 1..255) is kept unchanged and not used";
      context_.LogError(what, "TActionFilter.LoadFromXml", "invalid rule number");
      continue;
    }
    auto& slot = rules_[static_cast<size_t>(rule->ColorNo)];
    // With two elements of one number the later wins; the replaced rule's jobs are cleared first.
    if (slot) slot->Jobs.Clear();
    slot = std::move(rule);
  }
  // Recompiles every rule's trees, including ones the file did not replace.
  RebuildAll();
}

}  // namespace quorin
