// Four line filters that mark or drop a line without reading its content:
// Color mark gives every line one colour group, Insert time writes the
// current date and time into the line at a column, Exclude port empties the
// lines of chosen ports, Mark port inserts fixed strings at fixed columns.
//
// Thread: user-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "writer/filters/filter.h"
#include "writer/linefilters/services.h"

namespace quorin {

// The highest column a filter writes at: a column from the settings beyond
// it is taken as this one, so no setting can grow a line without bound.
inline constexpr int kMaxFilterColumn = 999;

class TColorMarkFilter : public TFilter {
 public:
  explicit TColorMarkFilter(const TLineFilterServices& = NoLineFilterServices()) {}

  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Color mark"; }
  std::string ClassName() const override { return "TColorMarkFilter"; }
  bool HasSettings() const override { return ColorMarkingEnabled; }
  bool LeavesLineAlone(const std::string&) const override { return !ColorMarkingEnabled; }

  // Any number is brought into 0..255.
  void SetColorNoToMark(int value);

  bool ColorMarkingEnabled = false;
  int ColorNoToMark = 0;  // 0..255
};

class TInsertTimeFilter : public TFilter {
 public:
  explicit TInsertTimeFilter(const TLineFilterServices& services = NoLineFilterServices())
      : services_(services) {}

  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Insert time"; }
  std::string ClassName() const override { return "TInsertTimeFilter"; }
  bool HasSettings() const override { return Pos > 0; }
  bool LeavesLineAlone(const std::string&) const override { return Pos <= 0; }

  // 1-based column; 0 or less switches the filter off.
  int Pos = 0;

 private:
  const TLineFilterServices& services_;
};

class TExclPortFilter : public TFilter {
 public:
  explicit TExclPortFilter(const TLineFilterServices& services = NoLineFilterServices());

  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Exclude port"; }
  std::string ClassName() const override { return "TExclPortFilter"; }
  bool HasSettings() const override;
  bool LeavesLineAlone(const std::string&) const override { return !HasSettings(); }

  // One bit per port, index = the port's zero-based position; brought to
  // the current port count (new bits clear) before every use.
  std::vector<bool>& Excluded();

 private:
  const TLineFilterServices& services_;
  std::vector<bool> excluded_;
};

class TMarkPortFilter : public TFilter {
 public:
  struct Entry {
    std::string Str;
    int Pos = 0;  // 1-based column
  };

  explicit TMarkPortFilter(const TLineFilterServices& = NoLineFilterServices()) {}

  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Mark port"; }
  std::string ClassName() const override { return "TMarkPortFilter"; }
  bool HasSettings() const override;
  bool LeavesLineAlone(const std::string&) const override { return !HasSettings(); }
  // The marks of the settings that are kept unused, for the user.
  std::string LoadNotes() const override { return loadNotes_; }

  std::vector<Entry> Entries;

 private:
  // Entries whose text no line could hold: not used, and written back as
  // they were loaded.
  pugi::xml_document kept_;
  std::string loadNotes_;
};

}  // namespace quorin
