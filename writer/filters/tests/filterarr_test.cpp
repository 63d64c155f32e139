/*
 * Tests the filter registry: the fixed table of registered classes with their names, flags and
 * type ids, lookup and creation by display name, the checks made when a class is plugged into an
 * entry, the table's capacity limit, and the default chain of line filters.
 */
#include "writer/filters/filterarr.h"

#include <gtest/gtest.h>

#include <vector>

#include "writer/filters/filters.h"
#include "writer/filters/tests/probe_filter.h"
#include "writer/filters/tests/standin_filters.h"

namespace quorin {
namespace {

// One expected registry entry, compared field by field against the table in position order.
struct Row {
  const char* ClassName;
  const char* Name;
  bool IsFilter, IsAction, IsSchedulable;
};

TEST(FilterRegistry, HoldsTheTwentySixClassesInTheirFixedOrder) {
  const Row rows[] = {
      {"TFmtStrFilter", "Format string", true, true, false},
      {"TExcludeCharFilter", "Exclude characters", true, true, false},
      {"TMarkPortFilter", "Mark port", true, true, false},
      {"TExclPortFilter", "Exclude port", true, true, false},
      {"TInsertTimeFilter", "Insert time", true, true, false},
      {"TColorMarkFilter", "Color mark", true, true, false},
      {"TReplaceCharFilter", "Replace characters", true, true, false},
      {"TReplaceWordFilter", "Replace words", true, true, false},
      {"TExtractTimeFilter", "Extract time", true, true, false},
      {"TActionFilter", "Action filter", true, true, false},
      {"TLXFilter", "Line Extractor", true, true, false},
      {"TPJPlayWav", "Play sound", false, true, false},
      {"TPJSendMail", "Send email", false, true, false},
      {"TPJSMSSend", "Send SMS", false, true, false},
      {"TPJInsertLine", "Insert line", false, true, true},
      {"TPJRun", "Run program", false, true, true},
      {"TPJDeleteLine", "Delete line", false, true, false},
      {"TPJEnableHardCopy", "Enable printer", false, true, false},
      {"TPJDisableHardCopy", "Disable printer", false, true, false},
      {"TPJHTTPPost", "HTTP Post", false, true, true},
      {"TPJSay", "Say", false, true, false},
      {"TPJSMSEnable", "SMS Enable", false, true, false},
      {"TPJSMSDisable", "SMS Disable", false, true, false},
      {"TPJPrintLine", "Print Line", false, true, false},
      {"TPJWriteLine", "Write Line", false, true, true},
      {"TPJReplaceLX", "Replace LX", false, true, false},
  };
  TFilterRegistry r;
  r.RegisterAllFilters();
  ASSERT_EQ(r.Count(), 26);
  std::vector<std::string> schedulable;
  for (int i = 0; i < r.Count(); ++i) {
    SCOPED_TRACE(rows[i].Name);
    const TFilterRec& e = r.Entry(i);
    // Entry i must carry TypeId i, so a class's position in this table is its type id.
    EXPECT_EQ(e.TypeId, i);
    EXPECT_EQ(e.ClassName, rows[i].ClassName);
    EXPECT_EQ(e.Name, rows[i].Name);
    EXPECT_EQ(e.IsFilter, rows[i].IsFilter);
    EXPECT_EQ(e.IsAction, rows[i].IsAction);
    EXPECT_EQ(e.IsSchedulable, rows[i].IsSchedulable);
    if (e.IsSchedulable) schedulable.push_back(e.Name);
  }
  // Exactly four entries are schedulable, and they are listed in table order.
  EXPECT_EQ(schedulable,
            (std::vector<std::string>{"Insert line", "Run program", "HTTP Post", "Write Line"}));
}

TEST(FilterRegistry, CreatesByNameIgnoringCaseButNotBlanks) {
  TFilterRegistry r;
  r.RegisterAllFilters();
  EXPECT_EQ(r.CreateFilterByName("Replace words"), nullptr);  // not built in yet
  EXPECT_NE(r.FindByName("rEPLACE WORDS"), nullptr);
  testing::PlugLineFilterStandIns(r);
  const auto f = r.CreateFilterByName("REPLACE words");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->DisplayName(), "Replace words");
  // Replace words is at position 7 of the table, so the created filter carries TypeId 7.
  EXPECT_EQ(f->TypeId, 7);
  EXPECT_TRUE(f->Enabled);
  EXPECT_EQ(r.CreateFilterByName(" Replace words"), nullptr);
  EXPECT_EQ(r.CreateFilterByName("Replace"), nullptr);
  EXPECT_EQ(r.CreateFilterByName("Send email"), nullptr);
}

TEST(FilterRegistry, PluggingChecksTheClassAgainstItsEntry) {
  TFilterRegistry r;
  r.RegisterAllFilters();
  std::string err;
  EXPECT_FALSE(r.PlugFilterClass("TNoSuchFilter", &NewFilter<testing::TPlainFilter>, err));
  EXPECT_EQ(err, "No filter registry entry for class TNoSuchFilter.");
  EXPECT_FALSE(r.PlugFilterClass("TFmtStrFilter", &NewFilter<testing::TPlainFilter>, err));
  EXPECT_NE(err.find("not \"Format string\""), std::string::npos) << err;
  EXPECT_TRUE(r.PlugFilterClass("TFmtStrFilter", &NewFilter<testing::TStandInFilter<0>>, err));
  EXPECT_NE(r.CreateFilterByName("format string"), nullptr);
}

TEST(FilterRegistry, TheTableStopsAtNinetyNineEntries) {
  TFilterRegistry r;
  // kCapacity registrations succeed. The next one fails and leaves Count at 99, and Entry(99)
  // still answers with an entry that has neither class nor name.
  for (int i = 0; i < TFilterRegistry::kCapacity; ++i)
    EXPECT_TRUE(
        r.RegisterFilterClass(nullptr, "T", "x" + std::to_string(i), false, false, false, i));
  EXPECT_FALSE(r.RegisterFilterClass(nullptr, "T", "one too many", false, false, false, 99));
  EXPECT_EQ(r.Count(), 99);
  EXPECT_FALSE(r.Entry(99).FilterClass);
  EXPECT_EQ(r.Entry(99).Name, "");
}

TEST(FilterRegistry, DefaultChainListsTheElevenLineFiltersInDefaultOrder) {
  TFilterRegistry r;
  r.RegisterAllFilters();
  TFilters none(&r);
  r.AddDefaultFilters(none);
  EXPECT_EQ(none.Count(), 0);  // classes that are not built in create nothing

  testing::PlugLineFilterStandIns(r);
  TFilters chain(&r);
  r.AddDefaultFilters(chain);
  ASSERT_EQ(chain.Count(), 11);
  // The default chain follows kDefaultFilterOrder, and every filter in it is enabled with TypeId
  // 0.
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(chain.Items(i)->DisplayName(), kDefaultFilterOrder[i]);
    EXPECT_TRUE(chain.Items(i)->Enabled);
    EXPECT_EQ(chain.Items(i)->TypeId, 0);
  }
  EXPECT_EQ(chain.Items(0)->DisplayName(), "Exclude characters");
  EXPECT_EQ(chain.Items(10)->DisplayName(), "Exclude port");
  // The chain already holds all eleven line filters, so AddMissingFilters adds none.
  chain.AddMissingFilters();
  EXPECT_EQ(chain.Count(), 11);
}

}  // namespace
}  // namespace quorin
