// The Replace words filter replaces words or search patterns in a line by
// other texts, from tables: one typed into its settings window and stored in
// the settings document, and one per sheet of a spreadsheet workbook, which
// the sheet's name may limit to some colour groups. A replacement may be the
// current value of a key of the line extraction database.
//
// Thread: user-interface thread only.
#pragma once

#include <bitset>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "writer/filters/filter.h"
#include "writer/linefilters/services.h"

namespace quorin {

class TReplaceWordFilter;

// One replacement table.
class TRWDBItem {
 public:
  // Colour groups the table applies to; none set means every group.
  std::bitset<256> Groups;
  bool IsOwnTable = false;
  std::vector<std::string> From, To;
  // Compiled pairs, rebuilt by Prepare.
  std::vector<std::string> FromChars, FromMask, ToChars, ToKind;

  void AddPair(std::string from, std::string to);
  int Count() const { return static_cast<int>(From.size()); }
  void Prepare();
  bool AppliesTo(uint8_t colorNo) const { return Groups.none() || Groups.test(colorNo); }
};

// Colour groups from a sheet name: "COLOR3" is group 3, "COLOR1-5-7" groups
// 1, 5 and 7; any other name none (every group).
std::bitset<256> ColourGroupsOfSheetName(std::string_view name);

class TReplaceWordFilter : public TFilter {
 public:
  explicit TReplaceWordFilter(const TLineFilterServices& services = NoLineFilterServices());

  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Replace words"; }
  std::string ClassName() const override { return "TReplaceWordFilter"; }
  bool HasSettings() const override;
  // The pairs of the settings that are kept unused, for the user.
  std::string LoadNotes() const override { return loadNotes_; }
  bool LeavesLineAlone(const std::string&) const override { return Tables.empty(); }

  // The window's Apply: the typed pairs (taken as typed; empty From
  // dropped) become the own table, the workbook is read again and every
  // table prepared.
  void SetTables(const std::vector<std::pair<std::string, std::string>>& ownPairs);
  // The own table, or null.
  const TRWDBItem* OwnTable() const;

  std::vector<std::unique_ptr<TRWDBItem>> Tables;
  bool TrimWords = true;
  std::string FileName;

 private:
  // Appends one table per sheet of FileName that holds pairs; a workbook
  // that cannot be read is logged (once per reading) and gives no tables.
  void ReadSpreadsheet();
  void ApplyPair(const TRWDBItem& table, std::size_t i);

  const TLineFilterServices& services_;
  // Pairs of the settings whose texts no line could hold: not used, and
  // written back as they were loaded.
  pugi::xml_document kept_;
  std::string loadNotes_;
};

}  // namespace quorin
