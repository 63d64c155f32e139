// The exit password as QUORIN.XML keeps it: a salted SHA-512 crypt hash of
// the upper-cased text (Windows-1252), so the check ignores letter case and
// the file never holds the password. A plain text found in an older file
// still counts and is hashed at the next save. Any thread.
#pragma once

#include <string>

namespace quorin {

// Whether stored is a crypt hash ("$id$salt$..." that libcrypt takes as
// its own setting) rather than a plain password.
bool IsExitPasswordHash(const std::string& stored);
// A new salted hash of the upper-cased password; "" when the system gives
// no hash (no random bytes).
std::string HashExitPassword(const std::string& plain);
// The stored value as it is saved: hashes stay, a plain text is hashed.
std::string ExitPasswordForSaving(const std::string& stored);
// Whether typed opens stored: with a hash, the upper-cased text (or, for a
// hash made elsewhere of the exact text, the text as typed; either also in
// UTF-8, as a terminal gives it to openssl) gives it; with
// a plain text, both upper-cased are equal. An empty stored value has no
// password, which every text opens.
bool ExitPasswordMatches(const std::string& stored, const std::string& typed);

}  // namespace quorin
