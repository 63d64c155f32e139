// Three line filters that work character by character: Replace characters
// maps single characters to others, Exclude characters removes a set of
// characters (by default the form feed), Format string keeps or drops each
// column by a mask of "+" and "-".
//
// Thread: user-interface thread only.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "writer/filters/filter.h"
#include "writer/linefilters/services.h"

namespace quorin {

class TReplaceCharFilter : public TFilter {
 public:
  static constexpr int kMaxPairs = 40;

  explicit TReplaceCharFilter(const TLineFilterServices& = NoLineFilterServices()) {}

  void Process(int channel, int port, const std::string& line) override;
  // The element holds the pairs alone, no "Enabled": the filter always
  // loads enabled.
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Replace characters"; }
  std::string ClassName() const override { return "TReplaceCharFilter"; }
  bool HasSettings() const override { return PairCount > 0; }
  bool LeavesLineAlone(const std::string&) const override { return PairCount <= 0; }

  // False when the table is full.
  bool AddPair(uint8_t from, uint8_t to);

  std::array<uint8_t, kMaxPairs> FromCodes{};
  std::array<uint8_t, kMaxPairs> ToCodes{};
  int PairCount = 0;
};

class TExcludeCharFilter : public TFilter {
 public:
  using TCharSet = std::bitset<256>;

  explicit TExcludeCharFilter(const TLineFilterServices& = NoLineFilterServices());

  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Exclude characters"; }
  std::string ClassName() const override { return "TExcludeCharFilter"; }
  bool HasSettings() const override { return ExcludeSet != DefaultSet(); }
  bool LeavesLineAlone(const std::string& text) const override {
    return FirstExcluded(text) == text.size();
  }

  // "12;13": codes 1..255 in ascending order joined by ";".
  static std::string SetText(const TCharSet& set);
  // Fields up to the first empty one; fields that are no number or lie
  // outside 1..255 are ignored.
  static TCharSet ParseSetText(std::string_view text);
  static TCharSet DefaultSet();
  // The position of the first excluded character; the size when none.
  std::size_t FirstExcluded(const std::string& text) const;

  TCharSet ExcludeSet;
};

class TFmtStrFilter : public TFilter {
 public:
  explicit TFmtStrFilter(const TLineFilterServices& services = NoLineFilterServices())
      : services_(services) {}

  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "Format string"; }
  std::string ClassName() const override { return "TFmtStrFilter"; }
  bool HasSettings() const override;
  // Normalised already, no "-" over the text and no window watching.
  bool LeavesLineAlone(const std::string& text) const override;

  // Pads the mask with "+" to the store's text length and turns every
  // character other than "+" and "-" into "+".
  void Normalise();
  int TextLength() const { return services_.StoreTextLength(); }

  // "+" keeps the character of a column, "-" drops it; columns beyond the
  // mask are kept.
  std::string FormatString;
  // While a window edits the filter: each line passing, before and after.
  std::function<void(const std::string& in, const std::string& out)> LineSeen;

 private:
  const TLineFilterServices& services_;
};

}  // namespace quorin
