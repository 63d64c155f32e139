/*
 * Tests TLXDatabase, a key-value store that keeps keys in insertion order, matches them regardless
 * of letter case and keeps the first spelling of each key. ResultFields files value fields under
 * the upper-cased text of the sentence's tag, or under each field's name when there is no tag.
 * StoreValue and Lookup act on single keys, and ExpandWords and ReplaceLX rewrite text from the
 * stored values. A size limit refuses new keys but still allows updates.
 */
#include "writer/lx/lx_database.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quorin {
namespace {

// Raw and trimmed values are equal, so the results hold whichever of the two the database stores.
TLXFieldResult Field(TLXFieldType type, std::string name, std::string value) {
  TLXFieldResult r;
  r.SentenceName = "S";
  r.FieldName = std::move(name);
  r.RawValue = value;
  r.TrimmedValue = std::move(value);
  r.FieldType = type;
  return r;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pairs come out in stored order, read from Keys and Values at the same index.
Pairs Contents(const TLXDatabase& db) {
  Pairs p;
  for (size_t i = 0; i < db.Count(); ++i) p.emplace_back(db.Keys()[i], db.Values()[i]);
  return p;
}

TEST(LXDatabase, ResultFieldsStoreUnderTagOrFieldName) {
  constexpr auto Tag = TLXFieldType::lx_Tag;
  constexpr auto Val = TLXFieldType::lx_Value;
  constexpr auto Unit = TLXFieldType::lx_Unit;
  struct Case {
    const char* name;
    std::vector<TLXFieldResults> sentences;
    Pairs expected;
  };
  // Only value fields are stored. With two tags, only the later tag's key holds the last value.
  // Keys that differ only in case, including bytes 128-255, merge, keeping the first spelling and
  // the last value.
  const Case cases[] = {
      {"tag upper-cased, update keeps first spelling",
       {{Field(Tag, "T", "pump1"), Field(Val, "V", "12.5")},
        {Field(Tag, "T", "Pump1"), Field(Val, "V", "13")}},
       {{"PUMP1", "13"}}},
      {"no tag: field names as they are",
       {{Field(Val, "Temp", "21"), Field(Val, "Press", "3")}},
       {{"Temp", "21"}, {"Press", "3"}}},
      {"second tag wins, last value stays",
       {{Field(Tag, "A", "one"), Field(Val, "V1", "1"), Field(Tag, "B", "two"),
         Field(Val, "V2", "2")}},
       {{"TWO", "2"}}},
      {"other field types are not stored", {{Field(Unit, "U", "deg")}}, {}},
      {"tag without values stores nothing", {{Field(Tag, "T", "x")}}, {}},
      {"empty tag text stores under the empty key",
       {{Field(Tag, "T", ""), Field(Val, "V", "5")}},
       {{"", "5"}}},
      {"keys of bytes 128-255 fold by the code page",
       {{Field(Val, "\xe4rger", "1")}, {Field(Val, "\xc4RGER", "2")}},
       {{"\xe4rger", "2"}}},
  };
  for (const Case& c : cases) {
    TLXDatabase db;
    for (const TLXFieldResults& s : c.sentences) db.ResultFields(s);
    EXPECT_EQ(Contents(db), c.expected) << c.name;
  }
}

TEST(LXDatabase, InsertionOrderAndCaseInsensitiveLookup) {
  TLXDatabase db;
  db.StoreValue("Zeta", "1");
  db.StoreValue("alpha", "2");
  // ZETA updates Zeta where it stands: the spelling and position stay and only the value changes.
  db.StoreValue("ZETA", "3");
  EXPECT_EQ(Contents(db), (Pairs{{"Zeta", "3"}, {"alpha", "2"}}));
  EXPECT_EQ(db.Lookup("zeta"), "3");
  EXPECT_EQ(db.Lookup("ALPHA"), "2");
  EXPECT_EQ(db.Lookup("beta"), "");
  db.Clear();
  EXPECT_EQ(db.Count(), 0u);
  EXPECT_EQ(db.Lookup("zeta"), "");
}

TEST(LXDatabase, FullRefusesOnlyNewKeysAndReportsOnce) {
  TLXDatabase db(3);
  std::vector<std::string> reports;
  db.OnFull = [&](const std::string& m) { reports.push_back(m); };
  for (const char* k : {"a", "b", "c"}) EXPECT_TRUE(db.StoreValue(k, "1"));
  EXPECT_FALSE(db.StoreValue("d", "1"));
  EXPECT_FALSE(db.StoreValue("e", "1"));
  EXPECT_TRUE(db.StoreValue("B", "2"));  // updates still work
  EXPECT_EQ(Contents(db), (Pairs{{"a", "1"}, {"b", "2"}, {"c", "1"}}));
  // Each refused new key returns false, but OnFull reports once, with a message naming the limit.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("3 keys"), std::string::npos) << reports[0];
}

TEST(LXDatabase, HoldsItsFullSizeOfKeys) {
  TLXDatabase db;
  // kMaxKeys keys are filled; the later update of K999998 finds an existing key only if kMaxKeys
  // exceeds 999998.
  for (size_t i = 0; i < TLXDatabase::kMaxKeys; ++i)
    ASSERT_TRUE(db.StoreValue("k" + std::to_string(i), "v"));
  EXPECT_FALSE(db.StoreValue("one more", "v"));
  EXPECT_TRUE(db.StoreValue("K999998", "last"));
  EXPECT_EQ(db.Lookup("k999998"), "last");
  EXPECT_EQ(db.Count(), TLXDatabase::kMaxKeys);
}

TEST(LXDatabase, ExpandWordsKeepsSeparators) {
  TLXDatabase db;
  db.StoreValue("Temp", "21");
  db.StoreValue("Empty", "");
  // Whole words are replaced by their values and the separators between them are kept. A key with
  // an empty value leaves its word as it is, and Temp=x is one word with no key, so it stays.
  const std::pair<const char*, const char*> cases[] = {
      {"T=  Temp", "T=  21"},
      {"\ttemp  TEMP ", "\t21  21 "},
      {"Empty temp", "Empty 21"},
      {"Temp=x", "Temp=x"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(db.ExpandWords(in), out) << in;
  std::string word = "empty";
  db.LookupInPlace(word);
  EXPECT_EQ(word, "empty");
}

TEST(LXDatabase, ReplaceLXChainsKeysInListOrder) {
  struct Case {
    Pairs keys;
    const char* text;
    const char* expected;
  };
  // Keys apply in insertion order, each to the text the earlier ones left: TAG then x chains to y,
  // but x before TAG never sees an x. Only the first occurrence is replaced, and the empty key
  // replaces nothing. In the q case, qx becomes xabx, abx matches ABx to give x1, and no b is left
  // for the third key.
  const Case cases[] = {
      {{{"TAG", "x"}, {"x", "y"}}, "a tag", "a y"},
      {{{"x", "y"}, {"TAG", "x"}}, "a tag", "a x"},
      {{{"Temp", "21"}}, "temp temp", "21 temp"},
      {{{"Temp", "21"}}, "no key here", "no key here"},
      // A deleted key joins its neighbours into a later key.
      {{{"-", ""}, {"ab", "Z"}}, "a-b", "Z"},
      // A key inside another one's value, and one the value hides again.
      {{{"q", "xab"}, {"ABx", "1"}, {"b", "2"}}, "qx", "x1"},
      {{{"", "never"}, {"\xe9T\xe9", "summer"}}, "\xc9t\xc9!", "summer!"},
  };
  for (const Case& c : cases) {
    TLXDatabase db;
    for (const auto& [k, v] : c.keys) db.StoreValue(k, v);
    std::string text = c.text;
    db.ReplaceLX(text);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

// ReplaceLX visits only the keys that occur in the text; on random keys,
// values and lines over a small alphabet (so that keys overlap, chain
// through values, vanish again and differ only in case) it gives exactly
// what the walk over every key gives.
TEST(LXDatabase, ReplaceLXEqualsTheWalkOverEveryKey) {
  std::mt19937 random(20261212);
  const std::string alphabet = "abAB \xe0\xc0-";
  auto text = [&](size_t maxLength) {
    std::string t(std::uniform_int_distribution<size_t>(0, maxLength)(random), ' ');
    for (char& c : t) c = alphabet[random() % alphabet.size()];
    return t;
  };
  size_t changed = 0;
  for (int round = 0; round < 200; ++round) {
    TLXDatabase db;
    const int keys = std::uniform_int_distribution<int>(0, 60)(random);
    // Random keys may repeat in another case or be empty; repeats update the existing key.
    for (int k = 0; k < keys; ++k) db.StoreValue(text(4), text(5));
    for (int line = 0; line < 100; ++line) {
      const std::string original = text(24);
      std::string fast = original, walked = original;
      db.ReplaceLX(fast);
      db.ReplaceLXByWalk(walked);
      ASSERT_EQ(fast, walked) << "round " << round << " line '" << original << "'";
      changed += walked != original;
    }
  }
  EXPECT_GT(changed, 5000u);  // the cases replace, not only pass through
}

TEST(LXDatabase, IsTheValueSourceOfLXPatterns) {
  TLXDatabase db;
  db.StoreValue("Level", "high");
  // The same case-insensitive lookup answers through the LXValueSource base reference.
  const LXValueSource& source = db;
  EXPECT_EQ(source.Lookup("LEVEL"), "high");
}

}  // namespace
}  // namespace quorin
