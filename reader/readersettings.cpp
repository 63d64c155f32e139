/*
 * Keeps each channel's reader settings and saved searches in one JSON document, an object whose
 * keys each hold one channel's values. Every public call reads the whole document and finds the
 * channel's key by its base directory through FindChannelSettingsKey. It then changes that key and
 * writes the whole document back, so no state but the path and the clock lasts between calls.
 * Values are written in the order of kValues and read back with type and range checks; text held
 * as CP-1252 in memory is kept as UTF-8 in the document.
 */
#include "reader/readersettings.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <cmath>
#include <cstdio>

#include "common/convert.h"
#include "common/fileio.h"
#include "common/files.h"
#include "common/text.h"
#include "reader/quorutil.h"
#include "store/store_format.h"

namespace quorin {

namespace {

constexpr const char* kChannelName = "Channel name";
constexpr const char* kBaseDirectory = "Base directory";
constexpr const char* kFirstInstallation = "First installation date";
// A base directory whose name is no UTF-8 (Latin-1 bytes, say) has no JSON
// text of its own: its bytes are kept percent-encoded beside the text.
constexpr const char* kBaseDirectoryBytes = "Base directory bytes";

QString Q(const std::string& utf8) {
  return QString::fromStdString(utf8);
}
QString Q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

enum class Kind { String, Integer, Boolean };

// One value of a channel key, in the order every value is written.
struct ValueDef {
  const char* Name;
  Kind Type;
};
// Base directory is listed here for its place in the order; WriteAllSettings writes it through
// SetBaseDirectory, never through ValueOf.
constexpr ValueDef kValues[] = {
    {kChannelName, Kind::String},   {kBaseDirectory, Kind::String},
    {"Font name", Kind::String},    {"Font size", Kind::Integer},
    {"Font colour", Kind::Integer}, {"Character set", Kind::Integer},
    {"Font style", Kind::Integer},  {"Font colour when highlighted", Kind::Integer},
    {"WindowTop", Kind::Integer},   {"WindowLeft", Kind::Integer},
    {"WindowWidth", Kind::Integer}, {"WindowHeight", Kind::Integer},
    {"AnalyzeDef", Kind::String},   {"UpDownTimerInterval", Kind::Integer},
    {"StayOnTop", Kind::Boolean},
};

// Values stored as strings by older versions that reading converts.
constexpr const char* kOldStringValues[] = {"Font size", "Font colour",
                                            "Font colour when highlighted"};

QJsonValue ValueOf(const char* name, const std::string& channelName, const TReaderSettings& s) {
  const std::string n = name;
  // The channel name and AnalyzeDef are CP-1252 in memory and go into the document as UTF-8.
  if (n == kChannelName) return Q(Cp1252ToUtf8(channelName));
  if (n == "Font name") return Q(s.FontName);
  if (n == "Font size") return s.FontSize;
  if (n == "Font colour") return static_cast<qint64>(s.FontColor);
  if (n == "Character set") return s.CharSet;
  if (n == "Font style") return s.FontStyle;
  if (n == "Font colour when highlighted") return static_cast<qint64>(s.HighlightColor);
  if (n == "WindowTop") return s.WindowTop;
  if (n == "WindowLeft") return s.WindowLeft;
  if (n == "WindowWidth") return s.WindowWidth;
  if (n == "WindowHeight") return s.WindowHeight;
  if (n == "AnalyzeDef") return Q(Cp1252ToUtf8(s.AnalyzeDef));
  if (n == "UpDownTimerInterval") return s.UpDownTimerInterval;
  // Every name not matched above, which in kValues is only StayOnTop, yields the boolean.
  return s.StayOnTop;
}

bool IsUtf8(const std::string& text) {
  const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
  // Text counts as UTF-8 exactly when decoding and encoding it again give back the same bytes;
  // invalid bytes turn into replacement characters and so change them.
  return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// Paths are kept byte for byte: a UTF-8 one as its text alone, as ever;
// any other also as its percent-encoded bytes, so it is found again and
// two such directories never share a key.
void SetBaseDirectory(QJsonObject& key, const std::string& dir) {
  // The text is always set. For a non-UTF-8 path it holds replacement characters, and the bytes
  // beside it keep the exact name, with "/" left unencoded.
  key.insert(Q(kBaseDirectory), Q(dir));
  if (IsUtf8(dir))
    key.remove(Q(kBaseDirectoryBytes));
  else
    key.insert(
        Q(kBaseDirectoryBytes),
        QString::fromLatin1(
            QByteArray(dir.data(), static_cast<qsizetype>(dir.size())).toPercentEncoding("/")));
}

// The key's base directory; false when it has none. The bytes count while
// the text is still the one they were written with.
bool BaseDirectoryOf(const QJsonObject& key, std::string& dir) {
  dir.clear();
  const QJsonValue text = key.value(Q(kBaseDirectory));
  if (!text.isString()) return false;
  dir = text.toString().toStdString();
  const QJsonValue bytes = key.value(Q(kBaseDirectoryBytes));
  if (bytes.isString()) {
    // Example: a directory whose invalid bytes became replacement characters in the text decodes
    // from its stored bytes to that same text, so the exact bytes are used. If the text is later
    // changed, the bytes no longer match and the text alone counts.
    const QByteArray exact = QByteArray::fromPercentEncoding(bytes.toString().toLatin1());
    if (QString::fromUtf8(exact) == text.toString()) dir.assign(exact.constData(), exact.size());
  }
  return true;
}

void WriteAllSettings(QJsonObject& key, const std::string& channelName, const std::string& dataDir,
                      const TReaderSettings& s, bool overwrite) {
  for (const ValueDef& v : kValues) {
    // Without overwrite, only missing values are added; this is how a key from an older setup gets
    // the values it lacks before it is read.
    if (!overwrite && key.contains(Q(v.Name))) continue;
    if (std::string(v.Name) == kBaseDirectory)
      SetBaseDirectory(key, dataDir);
    else
      key.insert(Q(v.Name), ValueOf(v.Name, channelName, s));
  }
}

std::string Where(const std::string& path, const QString& keyName) {
  return " in " + path + ", " + keyName.toStdString();
}

bool ReadInteger(const QJsonObject& key, const char* name, int64_t low, int64_t high,
                 int64_t& value, const std::string& where, std::string& errorText) {
  const QJsonValue v = key.value(Q(name));
  if (v.isUndefined()) {
    errorText = std::string("Missing value '") + name + "'" + where;
    return false;
  }
  // Qt keeps every JSON number as a double, so a whole number is one that equals its own
  // truncation: 12.0 passes, while 12.5 and the string "12" do not.
  const double d = v.toDouble();
  if (!v.isDouble() || d != std::trunc(d)) {
    errorText = std::string("Invalid data type for '") + name + "'" + where;
    return false;
  }
  // The range first: a whole number beyond it need not fit 64 bits.
  if (d < static_cast<double>(low) || d > static_cast<double>(high) || d >= 0x1p63) {
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", d);
    errorText = std::string("Value of '") + name + "' out of range (" + text + ", allowed " +
                std::to_string(low) + ".." + std::to_string(high) + ")" + where;
    return false;
  }
  // The cast stays in range: d is a whole number inside [low, high] and below 2^63.
  value = static_cast<int64_t>(d);
  return true;
}

bool ReadString(const QJsonObject& key, const char* name, std::string& value,
                const std::string& where, std::string& errorText) {
  const QJsonValue v = key.value(Q(name));
  if (!v.isString()) {
    errorText = std::string(v.isUndefined() ? "Missing value '" : "Invalid data type for '") +
                name + "'" + where;
    return false;
  }
  value = v.toString().toStdString();
  return true;
}

bool ReadAllSettings(const QJsonObject& key, TReaderSettings& s, const std::string& where,
                     std::string& errorText) {
  // All values are read into a copy, which is copied to s only when every value is valid, so a
  // failing read leaves s as it was.
  TReaderSettings r = s;
  int64_t n = 0;
  constexpr int64_t kIntMin = INT32_MIN, kIntMax = INT32_MAX;
  if (!ReadString(key, "Font name", r.FontName, where, errorText)) return false;
  if (!ReadInteger(key, "Font size", 1, 1638, n, where, errorText)) return false;
  r.FontSize = static_cast<int>(n);
  if (!ReadInteger(key, "Font colour", 0, 0xFFFFFFFF, n, where, errorText)) return false;
  r.FontColor = static_cast<TColor>(n);
  if (!ReadInteger(key, "Character set", 0, 255, n, where, errorText)) return false;
  r.CharSet = static_cast<int>(n);
  if (!ReadInteger(key, "Font style", kIntMin, kIntMax, n, where, errorText)) return false;
  // Only the low four style bits are kept: 18 becomes 2.
  r.FontStyle = static_cast<int>(n & 0x0F);
  if (!ReadInteger(key, "Font colour when highlighted", 0, 0xFFFFFFFF, n, where, errorText))
    return false;
  r.HighlightColor = static_cast<TColor>(n);
  // The four window values are read in this order under the names beside them; the first missing
  // or bad one ends the read.
  int* geometry[] = {&r.WindowTop, &r.WindowLeft, &r.WindowWidth, &r.WindowHeight};
  const char* geometryNames[] = {"WindowTop", "WindowLeft", "WindowWidth", "WindowHeight"};
  for (int i = 0; i < 4; ++i) {
    if (!ReadInteger(key, geometryNames[i], kIntMin, kIntMax, n, where, errorText)) return false;
    *geometry[i] = static_cast<int>(n);
  }
  std::string analyze;
  if (!ReadString(key, "AnalyzeDef", analyze, where, errorText)) return false;
  r.AnalyzeDef = Utf8ToCp1252(analyze);
  if (!ReadInteger(key, "UpDownTimerInterval", 1, 1000, n, where, errorText)) return false;
  r.UpDownTimerInterval = static_cast<int>(n);
  // StayOnTop must be a JSON boolean; 0 or the string "true" are rejected.
  const QJsonValue top = key.value(Q("StayOnTop"));
  if (!top.isBool()) {
    errorText = std::string(top.isUndefined() ? "Missing value '" : "Invalid data type for '") +
                "StayOnTop'" + where;
    return false;
  }
  r.StayOnTop = top.toBool();
  s = r;
  return true;
}

bool ConvertOldSettings(QJsonObject& key, const std::string& where, std::string& errorText) {
  for (const char* name : kOldStringValues) {
    const QJsonValue v = key.value(Q(name));
    // Values that are already numbers, or are missing, are left for ReadInteger to judge.
    if (!v.isString()) continue;
    int64_t n = 0;
    if (!ParseInt64(v.toString().toStdString(), n)) {
      errorText = "'" + v.toString().toStdString() + "' is not a valid integer value for '" + name +
                  "'" + where;
      return false;
    }
    // The number replaces the string in the key and reaches the file when the caller writes the
    // changed document.
    key.insert(Q(name), static_cast<qint64>(n));
  }
  return true;
}

bool IsKeyOf(const QJsonObject& key, const std::string& dataDir) {
  // Paths compare exactly: letter case names different directories here.
  std::string dir;
  // A key without a base directory gives "", which matches only an empty dataDir.
  BaseDirectoryOf(key, dir);
  return dir == dataDir;
}

}  // namespace

std::string DefaultReaderSettingsPath() {
  return UserConfigDir() + "quorin/quorread.json";
}

TReaderSettingsStore::TReaderSettingsStore(std::string path, const Clock& clock)
    : path_(std::move(path)), clock_(clock) {}

bool TReaderSettingsStore::ReadDocument(QJsonObject& root, std::string& errorText) const {
  root = QJsonObject();
  // A missing or empty document means no keys and is no error. A document that is not an object,
  // or holds a non-object value at its top level, is an error.
  if (FileSizeOfName(path_) < 0) return true;  // no document yet: no keys
  std::string data;
  if (!ReadWholeFile(path_, data, errorText)) return false;
  if (data.empty()) return true;
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(
      QByteArray(data.data(), static_cast<qsizetype>(data.size())), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    errorText = "The reader settings " + path_ + " are no JSON object: " +
                (parseError.error != QJsonParseError::NoError
                     ? parseError.errorString().toStdString() + " at byte " +
                           std::to_string(parseError.offset)
                     : std::string("the document is not an object"));
    return false;
  }
  root = doc.object();
  for (auto it = root.begin(); it != root.end(); ++it)
    if (!it.value().isObject()) {
      errorText = "Invalid data type for key '" + it.key().toStdString() + "' in " + path_;
      return false;
    }
  return true;
}

bool TReaderSettingsStore::WriteDocument(const QJsonObject& root, std::string& errorText) const {
  // The settings directory is created first, since the document may be the first one written
  // there.
  if (!ForceFileDirectory(path_)) {
    errorText = "Unable to create the directory of " + path_;
    return false;
  }
  const QByteArray data = QJsonDocument(root).toJson(QJsonDocument::Indented);
  return WriteFileAtomic(path_, std::string_view(data.constData(), data.size()), errorText);
}

std::string TReaderSettingsStore::FindChannelSettingsKey(QJsonObject& root,
                                                         const std::string& channelName,
                                                         const std::string& dataDir) {
  QString found;
  // Keys are visited in the object's key order; the first key with a channel name whose base
  // directory equals dataDir is returned.
  for (const QString& name : root.keys()) {
    QJsonObject key = root.value(name).toObject();
    if (key.contains(Q(kChannelName))) {
      if (IsKeyOf(key, dataDir)) return name.toStdString();
    } else {
      // Keys without a channel name are adopted by the channel looked up.
      key.insert(Q(kChannelName), Q(Cp1252ToUtf8(channelName)));
      root.insert(name, key);
      // When several keys lack a channel name, the last one visited is taken.
      found = name;
    }
  }
  if (found.isEmpty()) return {};
  // The key taken is the channel's from now on: the next look-up finds it
  // by its base directory, whatever directory it named before.
  QJsonObject key = root.value(found).toObject();
  SetBaseDirectory(key, dataDir);
  root.insert(found, key);
  return found.toStdString();
}

std::string TReaderSettingsStore::NextFreeSetupKey(const QJsonObject& root) {
  // Returns the first name from prefix+1 to prefix+kMaxSetupKeys that is not in use.
  for (int n = 1; n <= kMaxSetupKeys; ++n) {
    const std::string name = kSetupKeyPrefix + std::to_string(n);
    if (!root.contains(Q(name))) return name;
  }
  // When every number is in use, the last name is returned, and callers then write this channel's
  // values into that existing key.
  return kSetupKeyPrefix + std::to_string(kMaxSetupKeys);
}

bool TReaderSettingsStore::ChannelFilesExist(std::string directory) {
  AddTrailingSlash(directory);
  // A directory counts as a channel only when the three store files named by kXmlFileName,
  // kDatFileName and kPekFileName all exist.
  return FileSizeOfName(directory + kXmlFileName) >= 0 &&
         FileSizeOfName(directory + kDatFileName) >= 0 &&
         FileSizeOfName(directory + kPekFileName) >= 0;
}

bool TReaderSettingsStore::LoadReaderSettings(const std::string& channelName,
                                              const std::string& dataDir, TReaderSettings& current,
                                              const TReaderSettings& initial, bool& keyExisted,
                                              std::string& errorText) {
  QJsonObject root;
  if (!ReadDocument(root, errorText)) return false;
  // Kept so the document is written only when this call changed it: an adopted key, values added,
  // old strings converted or a new key.
  const QJsonObject before = root;
  std::string keyName = FindChannelSettingsKey(root, channelName, dataDir);
  keyExisted = !keyName.empty();
  if (keyExisted) {
    QJsonObject key = root.value(Q(keyName)).toObject();
    // Values the key lacks are filled from current before reading, so a key from an older setup
    // does not fail on them.
    WriteAllSettings(key, channelName, dataDir, current, false);
    const std::string where = Where(path_, Q(keyName));
    if (!ConvertOldSettings(key, where, errorText)) return false;
    root.insert(Q(keyName), key);
    // Read into a copy, so on any failure both current and the file are left unchanged.
    TReaderSettings read = current;
    if (!ReadAllSettings(key, read, where, errorText)) return false;
    current = read;
  } else {
    // A channel without a key gets a new one filled from initial, with the first installation
    // date; current is left as it was.
    keyName = NextFreeSetupKey(root);
    QJsonObject key = root.value(Q(keyName)).toObject();
    WriteAllSettings(key, channelName, dataDir, initial, true);
    key.insert(Q(kFirstInstallation), Q(DateTimeText(NowDateTime(clock_))));
    root.insert(Q(keyName), key);
  }
  return root == before || WriteDocument(root, errorText);
}

bool TReaderSettingsStore::SaveReaderSettings(const std::string& channelName,
                                              const std::string& dataDir,
                                              const TReaderSettings& settings,
                                              std::string& errorText) {
  QJsonObject root;
  if (!ReadDocument(root, errorText)) return false;
  std::string keyName = FindChannelSettingsKey(root, channelName, dataDir);
  // Writing every value with overwrite keeps the key's other values, such as saved searches and
  // the first installation date.
  if (keyName.empty()) keyName = NextFreeSetupKey(root);
  QJsonObject key = root.value(Q(keyName)).toObject();
  WriteAllSettings(key, channelName, dataDir, settings, true);
  root.insert(Q(keyName), key);
  return WriteDocument(root, errorText);
}

bool TReaderSettingsStore::ListOtherChannels(const std::string& openBaseDir,
                                             std::vector<std::string>& list,
                                             std::string& errorText) {
  list.clear();
  QJsonObject root;
  if (!ReadDocument(root, errorText)) return false;
  for (auto it = root.begin(); it != root.end(); ++it) {
    const QJsonObject key = it.value().toObject();
    std::string dir;
    // Lists only keys that have a string channel name and a base directory other than the open
    // one, and whose store files still exist.
    if (!key.value(Q(kChannelName)).isString() || !BaseDirectoryOf(key, dir)) continue;
    if (dir != openBaseDir && ChannelFilesExist(dir)) list.push_back(dir);
  }
  return true;
}

bool TReaderSettingsStore::ListSavedSearches(const std::string& channelName,
                                             const std::string& dataDir,
                                             std::vector<std::string>& names,
                                             std::string& errorText) {
  QJsonObject root;
  if (!ReadDocument(root, errorText)) return false;
  const std::string keyName = FindChannelSettingsKey(root, channelName, dataDir);
  // With no key for the channel, names keeps what it held and the call succeeds.
  if (keyName.empty()) return true;
  names.clear();
  const QJsonObject key = root.value(Q(keyName)).toObject();
  const QString prefix = Q(kSearchValuePrefix);
  // Value names that start with kSearchValuePrefix, in any letter case, are searches; the rest of
  // each name is listed, converted to CP-1252.
  for (const QString& name : key.keys())
    if (name.left(prefix.size()).toUpper() == prefix.toUpper())
      names.push_back(Utf8ToCp1252(name.mid(prefix.size()).toStdString()));
  return true;
}

bool TReaderSettingsStore::SaveSearch(const std::string& channelName, const std::string& dataDir,
                                      const std::string& name, const std::string& text,
                                      std::string& errorText) {
  QJsonObject root;
  if (!ReadDocument(root, errorText)) return false;
  const std::string keyName = FindChannelSettingsKey(root, channelName, dataDir);
  // With no key for the channel, nothing is saved and the call reports success.
  if (keyName.empty()) return true;
  QJsonObject key = root.value(Q(keyName)).toObject();
  // A search of the same name is replaced.
  key.insert(Q(kSearchValuePrefix + Cp1252ToUtf8(name)), Q(Cp1252ToUtf8(text)));
  root.insert(Q(keyName), key);
  return WriteDocument(root, errorText);
}

bool TReaderSettingsStore::LoadSearch(const std::string& channelName, const std::string& dataDir,
                                      const std::string& name, std::string& text,
                                      std::string& errorText) {
  text.clear();
  QJsonObject root;
  if (!ReadDocument(root, errorText)) return false;
  const std::string keyName = FindChannelSettingsKey(root, channelName, dataDir);
  if (keyName.empty()) return true;
  const QJsonValue v =
      root.value(Q(keyName)).toObject().value(Q(kSearchValuePrefix + Cp1252ToUtf8(name)));
  // A search that does not exist leaves text empty and the call succeeds; only a value of another
  // type is an error.
  if (!v.isUndefined() && !v.isString()) {
    errorText = "Invalid data type for '" + std::string(kSearchValuePrefix) + name + "' in " +
                path_ + ", " + keyName;
    return false;
  }
  text = Utf8ToCp1252(v.toString().toStdString());
  return true;
}

}  // namespace quorin
