// The exit password as QUORIN.XML keeps it: a salted SHA-512 crypt hash of
// the upper-cased text (Windows-1252), so the check ignores letter case and
// the file never holds the password. A plain text found in an older file
// still counts and is hashed at the next save. Any thread.
#pragma once

#include <string>

namespace quorin {

// Whether stored has the form of a libcrypt hash ("$id$...$checksum" of a
// method this libcrypt has, with the checksum that method makes) rather than
// of a plain password. Tells by the text alone: no hash is computed.
bool IsExitPasswordHash(const std::string& stored);
// A new salted hash of the upper-cased password; "" when the system gives
// no hash (no random bytes).
std::string HashExitPassword(const std::string& plain);
// The stored value as it is saved: a hash stays as it is, with nothing
// computed from it (a hash made elsewhere may cost seconds); a plain text is
// hashed.
std::string ExitPasswordForSaving(const std::string& stored);
// Whether typed opens stored: with a hash, the upper-cased text (or, for a
// hash made elsewhere of the exact text, the text as typed; either also in
// UTF-8, as a terminal gives it to openssl) gives it, each distinct form
// hashed once, as each may cost seconds; with a plain text, both upper-cased
// are equal. An empty stored value has no password, which every text opens.
bool ExitPasswordMatches(const std::string& stored, const std::string& typed);

}  // namespace quorin
