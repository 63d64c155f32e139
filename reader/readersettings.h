// The reader's per-user settings: one typed JSON document
// ($XDG_CONFIG_HOME/quorin/quorread.json) that holds one object per channel,
// named "QUORIN Setup <n>" (n = 1..198) and recognised by its "Base
// directory". Values are JSON strings, integers and booleans; a value of the
// wrong type is an error, except the older string forms of "Font size",
// "Font colour" and "Font colour when highlighted", which are converted.
// Every operation reads the document anew and writes it back atomically
// when it changed it, so several readers of one user share it.
//
// Threads: the user-interface thread.
#pragma once

#include <QJsonObject>
#include <cstdint>
#include <string>
#include <vector>

#include "common/colors.h"
#include "common/datetime.h"

namespace quorin {

inline constexpr int kMaxSetupKeys = 198;
inline constexpr const char* kSetupKeyPrefix = "QUORIN Setup ";
inline constexpr const char* kSearchValuePrefix = "Search";

// The values of one channel, with the defaults of a first start.
struct TReaderSettings {
  std::string FontName = "Courier";
  int FontSize = 12;
  TColor FontColor = 0x0000FFFF;
  int CharSet = 1;
  int FontStyle = 0;  // 1 bold, 2 italic, 4 underline, 8 strike-out
  TColor HighlightColor = 0x0000FF00;
  int WindowTop = 0, WindowLeft = 0, WindowWidth = 0, WindowHeight = 0;
  std::string AnalyzeDef;
  int UpDownTimerInterval = 20;
  bool StayOnTop = false;

  bool operator==(const TReaderSettings&) const = default;
};

// $XDG_CONFIG_HOME/quorin/quorread.json, else ~/.config/quorin/quorread.json.
std::string DefaultReaderSettingsPath();

class TReaderSettingsStore {
 public:
  explicit TReaderSettingsStore(std::string path, const Clock& clock = SystemClock());

  const std::string& Path() const { return path_; }

  // At every channel open. An existing key gets its missing values from
  // `current` and is read into it; a new key is written from `initial` (the
  // computed first geometry) and `current` is left as it was. False with the
  // error text when the document or a value cannot be read or written.
  bool LoadReaderSettings(const std::string& channelName, const std::string& dataDir,
                          TReaderSettings& current, const TReaderSettings& initial,
                          bool& keyExisted, std::string& errorText);
  // Writes every value into the channel's key (a new one when it has none).
  bool SaveReaderSettings(const std::string& channelName, const std::string& dataDir,
                          const TReaderSettings& settings, std::string& errorText);
  // Base directories of the other channels whose three files exist.
  bool ListOtherChannels(const std::string& openBaseDir, std::vector<std::string>& list,
                         std::string& errorText);
  // Names of the channel's saved searches (value names after "Search").
  bool ListSavedSearches(const std::string& channelName, const std::string& dataDir,
                         std::vector<std::string>& names, std::string& errorText);

  // A saved search: the value "Search" + name of the channel's key. Nothing
  // is written, and the text read is empty, while the channel has no key.
  bool SaveSearch(const std::string& channelName, const std::string& dataDir,
                  const std::string& name, const std::string& text, std::string& errorText);
  bool LoadSearch(const std::string& channelName, const std::string& dataDir,
                  const std::string& name, std::string& text, std::string& errorText);

  // The document as a key name -> values object; for tests and the search window.
  bool ReadDocument(QJsonObject& root, std::string& errorText) const;
  bool WriteDocument(const QJsonObject& root, std::string& errorText) const;

  // Key look-up on a loaded document: the key whose base directory equals
  // dataDir; keys without "Channel name" get it and are taken until a match
  // turns up, and the one taken gets dataDir as its base directory. "" when
  // none.
  static std::string FindChannelSettingsKey(QJsonObject& root, const std::string& channelName,
                                            const std::string& dataDir);
  static std::string NextFreeSetupKey(const QJsonObject& root);
  static bool ChannelFilesExist(std::string directory);

 private:
  const std::string path_;
  const Clock& clock_;
};

}  // namespace quorin
