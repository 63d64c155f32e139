#include "writer/exitpassword.h"

#include <crypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace quorin {
namespace {

constexpr const char* kHashPrefix = "$6$";

// The form of each method with a "$" prefix: how many "$" its hashes hold
// (one more for the "rounds=" field where the method has one; at least that
// many where its salt may hold "$") and the length of the checksum after the
// last of them, in the crypt alphabet.
struct THashMethod {
  std::string_view Prefix;
  std::ptrdiff_t Dollars;
  std::size_t ChecksumLength;
  bool RoundsField = false;
  bool DollarsInSalt = false;
};
constexpr THashMethod kHashMethods[] = {
    {"$1$", 3, 22},       {"$2a$", 3, 53},      {"$2b$", 3, 53},
    {"$2x$", 3, 53},      {"$2y$", 3, 53},      {"$3$", 3, 32},
    {"$5$", 3, 43, true}, {"$6$", 3, 86, true}, {"$7$", 3, 43, false, true},
    {"$gy$", 4, 43},      {"$sha1$", 4, 28},    {"$md5", 4, 22},
    {"$y$", 4, 43},
};

bool IsCryptAlphabet(char c) {
  return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// Hashed text stops at its first NUL: a password holding one is cut there
// by both sides alike.
std::string UpTo0(const std::string& s) {
  return s.substr(0, s.find('\0'));
}

bool HasHighBytes(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Whether hash has the setting and length of stored: what libcrypt gives
// for any phrase when stored is a hash of its own.
bool SameForm(const std::string& hash, const std::string& stored) {
  const std::size_t saltEnd = stored.rfind('$');
  return hash.size() == stored.size() && saltEnd != std::string::npos &&
         hash.compare(0, saltEnd, stored, 0, saltEnd) == 0;
}

// crypt_r over a heap buffer (struct crypt_data is ~32 KB); "" on failure.
std::string Crypt(const std::string& phrase, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  // libcrypt marks a failure with an output beginning with "*".
  if (!out || out[0] == '*') return {};
  return out;
}

}  // namespace

bool IsExitPasswordHash(const std::string& stored) {
  if (stored.size() < 4 || stored[0] != '$' || stored.find('\0') != std::string::npos) return false;
  // The method is one this libcrypt has, and the text has no character a
  // setting may not hold.
  const int verdict = crypt_checksalt(stored.c_str());
  if (verdict != CRYPT_SALT_OK && verdict != CRYPT_SALT_METHOD_LEGACY) return false;
  const std::string_view checksum = std::string_view(stored).substr(stored.rfind('$') + 1);
  if (checksum.empty() || !std::all_of(checksum.begin(), checksum.end(), IsCryptAlphabet))
    return false;
  const auto dollars = std::count(stored.begin(), stored.end(), '$');
  for (const THashMethod& method : kHashMethods) {
    if (!stored.starts_with(method.Prefix)) continue;
    const bool rounds =
        method.RoundsField && stored.compare(method.Prefix.size(), 7, "rounds=") == 0;
    const auto need = method.Dollars + (rounds ? 1 : 0);
    return (method.DollarsInSalt ? dollars >= need : dollars == need) &&
           checksum.size() == method.ChecksumLength;
  }
  // A method newer than this table: "$id$", a setting field, "$", then the
  // checksum, whose length is not known here.
  return dollars >= 3;
}

std::string HashExitPassword(const std::string& plain) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: libcrypt takes them from the system.
  if (!crypt_gensalt_rn(kHashPrefix, 0, nullptr, 0, setting, sizeof setting)) return {};
  return Crypt(UpperCase(UpTo0(plain)), setting);
}

std::string ExitPasswordForSaving(const std::string& stored) {
  if (stored.empty() || IsExitPasswordHash(stored)) return stored;
  // Without a hash the password stays as it was rather than vanish.
  std::string hash = HashExitPassword(stored);
  return hash.empty() ? stored : hash;
}

bool ExitPasswordMatches(const std::string& stored, const std::string& typed) {
  if (stored.empty()) return true;
  const auto plainMatches = [&] { return UpperCase(typed) == UpperCase(stored); };
  if (!IsExitPasswordHash(stored)) return plainMatches();
  const std::string text = UpTo0(typed);
  // Each form of the typed text that can differ, hashed once: the writer's
  // own hashes are of the upper-cased text; one made elsewhere (openssl
  // passwd on a terminal) may be of the text as typed, and of UTF-8 text.
  std::vector<std::string> phrases;
  const auto add = [&phrases](std::string phrase) {
    if (std::find(phrases.begin(), phrases.end(), phrase) == phrases.end())
      phrases.push_back(std::move(phrase));
  };
  add(UpperCase(text));
  add(text);
  if (HasHighBytes(text)) {
    add(Cp1252ToUtf8(UpperCase(text)));
    add(Cp1252ToUtf8(text));
  }
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    const std::string hash = Crypt(phrases[i], stored);
    if (hash == stored) return true;
    // libcrypt does not take it as a hash of its own after all: it is a
    // plain password of that form.
    if (i == 0 && !SameForm(hash, stored)) return plainMatches();
  }
  return false;
}

}  // namespace quorin
