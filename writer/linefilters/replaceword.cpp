/*
 * Holds replacement tables and applies them to each line's Text. Loading or SetTables builds the
 * table of typed pairs first, then ReadSpreadsheet appends one table per workbook sheet, and only
 * then does Prepare compile every table. ApplyPair relies on the compiled vectors lining up index
 * by index with From and To. A table is skipped for lines whose ColorNo it does not cover, and its
 * pairs run in order, each on the text the previous ones left.
 */
#include "writer/linefilters/replaceword.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/convert.h"
#include "common/text.h"
#include "common/xmldoc.h"
#include "writer/linefilters/workbook.h"
#include "writer/lx/search_pattern.h"

namespace quorin {
namespace {

// Patterns match only when they start within this column.
constexpr int64_t kLastMatchColumn = 255;

}  // namespace

void TRWDBItem::AddPair(std::string from, std::string to) {
  From.push_back(std::move(from));
  To.push_back(std::move(to));
}

// Clears and refills the four compiled vectors with one element per pair, so they keep From's
// length and order even when a pattern is unusable.
void TRWDBItem::Prepare() {
  FromChars.clear();
  FromMask.clear();
  ToChars.clear();
  ToKind.clear();
  for (std::size_t i = 0; i < From.size(); ++i) {
    const TCompiledPattern from = CompilePattern(From[i]);
    // Only a plain pattern of at least one position can be searched for; a
    // file name or an empty mask would match everywhere and never end.
    const bool usable = from.Kind == pkPlain && !from.Mask.empty();
    // An empty mask here makes ApplyPair skip the pair.
    FromChars.push_back(usable ? from.Chars : std::string());
    FromMask.push_back(usable ? from.Mask : std::string());
    const TCompiledPattern to = CompilePattern(To[i]);
    ToChars.push_back(to.Chars);
    // Only an LX target is marked; otherwise ApplyPair uses the raw To text.
    ToKind.push_back(to.Kind == pkLX ? "LX" : "");
  }
}

std::bitset<256> ColourGroupsOfSheetName(std::string_view name) {
  std::bitset<256> groups;
  const std::string upper = UpperCase(name);
  if (upper.rfind("COLOR", 0) != 0) return groups;
  std::string_view rest = std::string_view(upper).substr(5);
  for (int fields = 0; fields < 255 && !rest.empty(); ++fields) {
    const std::size_t dash = rest.find('-');
    const std::string_view field = rest.substr(0, dash);
    // An empty field ends the name, so "COLOR1--5" gives group 1 only.
    if (field.empty()) break;
    int32_t v = 0;
    // Values wrap into 0..255, so 300 gives group 44 and -1 gives group 255. A field that is no
    // number is passed over, and later fields still count.
    if (ParseInt32(field, v)) groups.set(static_cast<std::size_t>(((v % 256) + 256) % 256));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  return groups;
}

TReplaceWordFilter::TReplaceWordFilter(const TLineFilterServices& services) : services_(services) {}

bool TReplaceWordFilter::HasSettings() const {
  // A named workbook counts even while none of its rows is used.
  return !FileName.empty() || kept_.first_child() ||
         std::any_of(Tables.begin(), Tables.end(),
                     [](const std::unique_ptr<TRWDBItem>& t) { return t->Count() > 0; });
}

const TRWDBItem* TReplaceWordFilter::OwnTable() const {
  for (const auto& t : Tables)
    if (t->IsOwnTable) return t.get();
  return nullptr;
}

void TReplaceWordFilter::Process(int, int, const std::string&) {
  for (const auto& table : Tables) {
    if (!table->AppliesTo(ColorNo)) continue;
    for (std::size_t i = 0; i < table->FromMask.size() && !Text.empty(); ++i) ApplyPair(*table, i);
  }
}

void TReplaceWordFilter::ApplyPair(const TRWDBItem& table, std::size_t i) {
  const std::string& mask = table.FromMask[i];
  if (mask.empty()) return;
  const std::string& pattern = table.FromChars[i];
  int64_t start = 1;
  int64_t pos = 0;
  bool resolved = false;
  std::string replacement;
  // Example: replacing "ab" by "xab" in "abab" matches at column 1, giving "xabab", and moves
  // start to 4. It matches there, giving "xabxab", and from column 7 finds nothing.
  while (start <= kLastMatchColumn &&
         FindPattern(Text, mask, pattern, start, kLastMatchColumn, pos)) {
    // The replacement is worked out at the first match only, so a pair that never matches makes no
    // database lookup.
    if (!resolved) {
      resolved = true;
      if (table.ToKind[i] == "LX") {
        if (services_.LXValues) replacement = services_.LXValues->Lookup(table.ToChars[i]);
        if (replacement.empty())
          replacement = "<LX " + UpperCase(pattern) + "->" + table.To[i] + " N/A>";
      } else {
        replacement = table.To[i];
      }
    }
    Text.replace(static_cast<std::size_t>(pos - 1), mask.size(), replacement);
    // Replacements are never searched again, so one holding its own search word ends.
    start = pos + static_cast<int64_t>(replacement.size());
  }
}

void TReplaceWordFilter::SaveToXml(pugi::xml_node node) const {
  TFilter::SaveToXml(node);
  // Only the own table is stored; workbook tables are read again from FileName at each load.
  if (const TRWDBItem* own = OwnTable()) {
    for (int i = 0; i < own->Count(); ++i) {
      pugi::xml_node pair = node.append_child("Replace");
      xml::AddText(pair, "From", own->From[static_cast<std::size_t>(i)]);
      xml::AddText(pair, "To", own->To[static_cast<std::size_t>(i)]);
    }
  }
  for (pugi::xml_node k : kept_.children()) node.append_copy(k);
  xml::AddText(node, "FileName", FileName);
  xml::AddBool(node, "TrimWords", TrimWords);
}

void TReplaceWordFilter::LoadFromXml(pugi::xml_node node) {
  TFilter::LoadFromXml(node);
  Tables.clear();
  kept_.reset();
  loadNotes_.clear();
  FileName = xml::ReadText(node, "FileName", "");
  TrimWords = xml::ReadBool(node, "TrimWords", true);
  TRWDBItem* own = nullptr;
  for (pugi::xml_node c = node.child("Replace"); c; c = c.next_sibling("Replace")) {
    std::string from, to, why;
    if (!xml::ReadStrictText(c, "From", from, why) || !xml::ReadStrictText(c, "To", to, why)) {
      // No line could hold it: kept unused, and written back as it was.
      kept_.append_copy(c);
      AddNote(loadNotes_, "A pair is not used and is kept as written: " + why);
      continue;
    }
    if (TrimWords) {
      from = Trim(from);
      to = Trim(to);
    }
    if (from.empty()) continue;
    // The own table is made at the first usable pair, so when present it is always first in Tables
    // and never empty.
    if (!own) {
      Tables.push_back(std::make_unique<TRWDBItem>());
      own = Tables.back().get();
      own->IsOwnTable = true;
    }
    own->AddPair(std::move(from), std::move(to));
  }
  // Workbook tables follow the own table. Prepare must run after both, as it compiles every table.
  ReadSpreadsheet();
  for (auto& t : Tables) t->Prepare();
}

void TReplaceWordFilter::SetTables(
    const std::vector<std::pair<std::string, std::string>>& ownPairs) {
  // Unlike loading, the typed pairs are not trimmed, and kept_ and loadNotes_ stay as they were.
  Tables.clear();
  for (const auto& [from, to] : ownPairs) {
    if (from.empty()) continue;
    if (Tables.empty()) {
      Tables.push_back(std::make_unique<TRWDBItem>());
      Tables.back()->IsOwnTable = true;
    }
    Tables.back()->AddPair(from, to);
  }
  ReadSpreadsheet();
  for (auto& t : Tables) t->Prepare();
}

void TReplaceWordFilter::ReadSpreadsheet() {
  if (FileName.empty()) return;
  std::vector<TWorkbookSheet> sheets;
  std::string errorText;
  struct stat st {};
  bool ok = false;
  // A missing file is caught before the reader runs and gets its own message.
  if (::stat(FileName.c_str(), &st) != 0)
    errorText = "The workbook " + FileName + " does not exist.";
  else
    ok = ReadWorkbook(FileName, sheets, errorText);
  if (!ok && services_.LogError)
    services_.LogError("Replace words: word table not read", "TReplaceWordFilter.ReadSpreadsheet",
                       errorText);
  // What was read before a failure is kept.
  // Rows no line could hold are said, the first few one by one: a word
  // table in another script would otherwise fill the log at every load.
  constexpr std::size_t kRowsSaid = 10;
  // Counts unusable rows over all sheets. The first kRowsSaid are logged one by one and the rest
  // in one closing line, so 14 bad rows give 10 row lines and one line saying 4 more.
  std::size_t unused = 0;
  for (TWorkbookSheet& sheet : sheets) {
    const std::string sheetName = Utf8ToCp1252(sheet.Name);
    std::unique_ptr<TRWDBItem> table;
    for (const auto& [a, b] : sheet.Rows) {
      std::string from, to;
      // keyHeld names the failing cell in the log; the replacement is converted only once the key
      // was.
      const bool keyHeld = Utf8ToCp1252Strict(a, from);
      if (!keyHeld || !Utf8ToCp1252Strict(b, to)) {
        // No line could hold it: the row is not used.
        if (services_.LogError && ++unused <= kRowsSaid)
          services_.LogError(
              "Replace words: word table row not used", "TReplaceWordFilter.ReadSpreadsheet",
              FileName + ", sheet \"" + sheetName + "\": the " + (keyHeld ? "replacement" : "key") +
                  " cell \"" + ShownUtf8(keyHeld ? b : a) + "\" is no Windows-1252 text");
        continue;
      }
      if (TrimWords) {
        from = Trim(from);
        to = Trim(to);
      }
      if (from.empty()) continue;
      if (!table) {
        table = std::make_unique<TRWDBItem>();
        // A sheet gets a table only once it has a usable pair, with colour groups taken from its
        // converted name.
        table->Groups = ColourGroupsOfSheetName(sheetName);
      }
      table->AddPair(std::move(from), std::move(to));
    }
    if (table) Tables.push_back(std::move(table));
  }
  if (services_.LogError && unused > kRowsSaid)
    services_.LogError("Replace words: word table rows not used",
                       "TReplaceWordFilter.ReadSpreadsheet",
                       FileName + ": " + std::to_string(unused - kRowsSaid) +
                           " more rows are no Windows-1252 text");
}

}  // namespace quorin
