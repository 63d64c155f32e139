#include "writer/exitpassword.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include "common/text.h"

namespace quorin {
namespace {

constexpr const char* kHashPrefix = "$6$";

// crypt_r over a heap buffer (struct crypt_data is ~32 KB); "" on failure.
std::string Crypt(const std::string& phrase, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  // libcrypt marks a failure with an output beginning with "*".
  if (!out || out[0] == '*') return {};
  return out;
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

}  // namespace

bool IsExitPasswordHash(const std::string& stored) {
  if (stored.size() < 4 || stored[0] != '$' || stored.find('\0') != std::string::npos) return false;
  // A hash reproduces its own setting and length for any phrase.
  const std::string probe = Crypt("", stored);
  if (probe.size() != stored.size()) return false;
  const std::size_t saltEnd = stored.rfind('$');
  return saltEnd != std::string::npos && probe.compare(0, saltEnd, stored, 0, saltEnd) == 0;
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
  if (!IsExitPasswordHash(stored)) return UpperCase(typed) == UpperCase(stored);
  const std::string text = UpTo0(typed);
  // A hash made elsewhere (openssl passwd on a terminal) is of UTF-8 text.
  for (const std::string& phrase : {UpperCase(text), text})
    if (Crypt(phrase, stored) == stored ||
        (HasHighBytes(phrase) && Crypt(Cp1252ToUtf8(phrase), stored) == stored))
      return true;
  return false;
}

}  // namespace quorin
