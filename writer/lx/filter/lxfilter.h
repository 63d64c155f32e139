// The filter "Line Extractor" (also a job of an action rule): runs each
// line through its own extractor and stores the extracted values in the
// line extraction database. And the job "Replace LX", which puts the
// database's values into the line text.
//
// Thread: user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "writer/filters/filter.h"
#include "writer/lx/lx_comp.h"
#include "writer/lx/lx_database.h"

namespace quorin {

class TFilterRegistry;

class TLXFilter : public TFilter {
 public:
  explicit TLXFilter(TLXDatabase& database);
  // The configuration dialog goes first: it must never outlive the tree it edits.
  ~TLXFilter() override;

  void Process(int channel, int port, const std::string& line) override;
  // An empty tree with no dialog open does nothing with a line.
  bool LeavesLineAlone(const std::string&) const override { return extractor_->IsIdle(); }
  // The element text and "Enabled", then "Data" with one child "L<i>" per
  // definition line.
  void SaveToXml(pugi::xml_node node) const override;
  // A "Data" child replaces the definition and rebuilds the tree; without
  // one both stay as they are.
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Line Extractor"; }
  std::string ClassName() const override { return "TLXFilter"; }
  // True when the tree holds more than the empty root group.
  bool HasSettings() const override;
  // What of the loaded definition is not in the tree (lines skipped, a
  // class that stopped the read); the rest of the tree works.
  std::string LoadNotes() const override { return loadNotes_; }

  TLXComp& Extractor() { return *extractor_; }
  TLXDatabase& Database() const { return database_; }

 private:
  TLXDatabase& database_;
  std::unique_ptr<TLXComp> extractor_;
  std::string loadNotes_;
  // A loaded Data element with lines that are no Windows-1252 text, and the
  // definition made of it: while the definition stays so, the element is
  // written back as it was loaded.
  pugi::xml_document keptData_;
  std::vector<std::string> keptDefinition_;
};

class TPJReplaceLX : public TPJFilter {
 public:
  explicit TPJReplaceLX(const TLXDatabase& database) : database_(database) {}

  void Process(int channel, int port, const std::string& line) override;
  std::string DisplayName() const override { return "Replace LX"; }
  std::string ClassName() const override { return "TPJReplaceLX"; }
  bool HasSettings() const override { return true; }

 private:
  const TLXDatabase& database_;
};

// Plugs both classes, built over database, into their registry entries.
bool PlugLXFilterClasses(TFilterRegistry& registry, TLXDatabase& database, std::string& errorText);

}  // namespace quorin
