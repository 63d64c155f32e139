/*
 * Tests that PlugLineFilters adds the line-filter classes to a registry that already holds every
 * filter class. Each class is created by name and loaded from an element. Saving that filter,
 * loading the saved text into a second one and saving again gives identical text. The default
 * chain holds nine filters, junk elements load without throwing, and UnplugLineFilters removes the
 * classes again.
 */
#include "writer/linefilters/linefilters.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "writer/filters/filters.h"
#include "writer/linefilters/tests/filter_test_util.h"

namespace quorin {
namespace {

using testing::Load;
using testing::Saved;

struct Plugged : ::testing::Test {
  Plugged() {
    // The services report two ports, which the port filters size their settings by.
    services.PortCount = [] { return 2; };
    registry.RegisterAllFilters();
    std::string err;
    EXPECT_TRUE(PlugLineFilters(registry, services, err)) << err;
  }
  TLineFilterServices services;
  TFilterRegistry registry;
};

TEST_F(Plugged, EveryElementSurvivesARoundTrip) {
  struct Case {
    const char* Name;
    int TypeId;
    const char* Element;
  } cases[] = {
      {"Format string", 0, "<x><Enabled>False</Enabled><FormatString>-+-</FormatString></x>"},
      {"Exclude characters", 1, "<x><ExcludeChars>9;12;255</ExcludeChars></x>"},
      {"Mark port", 2, "<x><Data><Entry><Str>&lt;A&gt;</Str><Pos>3</Pos></Entry></Data></x>"},
      {"Exclude port", 3, "<x><Port1>False</Port1><Port2>True</Port2></x>"},
      {"Insert time", 4, "<x><Pos>7</Pos></x>"},
      {"Color mark", 5,
       "<x><ColorMarkingEnabled>True</ColorMarkingEnabled><ColorNoToMark>9</ColorNoToMark></x>"},
      {"Replace characters", 6, "<x><Replace><From>13</From><To>32</To></Replace></x>"},
      {"Replace words", 7,
       "<x><Replace><From>a\\?;b</From><To>\\LX key;</To></Replace><TrimWords>False</TrimWords>"
       "</x>"},
      {"Extract time", 8,
       "<x><DateFormat>dd.mm.yy</DateFormat><TimeFormat>hh:mm:ss tt</TimeFormat>"
       "<MinimumTimeDiff>9</MinimumTimeDiff><InsertTime>True</InsertTime>"
       "<InsertTimeText>t %s</InsertTimeText></x>"},
  };
  for (const Case& c : cases) {
    // The first lookup uses the upper-cased name and the second one the plain name, so both
    // spellings must find the class.
    std::unique_ptr<TFilter> first = registry.CreateFilterByName(UpperCase(c.Name));
    ASSERT_NE(first, nullptr) << c.Name;
    EXPECT_EQ(first->TypeId, c.TypeId);
    Load(*first, c.Element);
    // Each element sets at least one value away from its default, so HasSettings must hold after
    // loading it.
    EXPECT_TRUE(first->HasSettings()) << c.Name;
    // A chain passes by only filters that would leave the line alone.
    EXPECT_FALSE(first->LeavesLineAlone("a\tb\fc")) << c.Name;
    const std::string saved = Saved(*first);
    std::unique_ptr<TFilter> second = registry.CreateFilterByName(c.Name);
    Load(*second, saved);
    // The second save must match the first exactly, so a loaded element gives back every value it
    // saved.
    EXPECT_EQ(Saved(*second), saved) << c.Name;
  }
}

TEST_F(Plugged, DefaultChainsHoldTheBuiltFiltersAndJunkLoadsQuietly) {
  TFilters chain(&registry);
  registry.AddDefaultFilters(chain);
  ASSERT_EQ(chain.Count(), 9);  // the classes built here, at their defaults
  EXPECT_EQ(chain.Items(0)->DisplayName(), "Exclude characters");
  // All nine filters are at their defaults, so none reports settings.
  EXPECT_FALSE(chain.AnyHasSettings());
  // Junk in every element: everything loads, nothing is thrown, lines pass.
  const char* junk =
      "<x><Enabled>maybe</Enabled><Pos>-99999999999</Pos><Data><a/>text</Data>"
      "<FormatString>*/</FormatString><ExcludeChars>;;;</ExcludeChars>"
      "<Replace/><Replace><From/></Replace><DateFormat>yyyyy</DateFormat>"
      "<ColorNoToMark>x</ColorNoToMark><FileName>/nonexistent/dir/</FileName></x>";
  for (int i = 0; i < chain.Count(); ++i) {
    Load(*chain.Items(i), junk);
    chain.Items(i)->Text = "line";
    // Processing after a junk load checks that the filter runs with whatever values the junk left.
    chain.Items(i)->Process(0, 0, "line");
  }
  UnplugLineFilters(registry);
  // Once the line filters are unplugged, the registry no longer creates their classes.
  EXPECT_EQ(registry.CreateFilterByName("Replace words"), nullptr);
}

}  // namespace
}  // namespace quorin
