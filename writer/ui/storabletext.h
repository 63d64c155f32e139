// Texts the writer keeps in Windows-1252 (settings, lines): whether a typed
// text fits, and the message when it does not. Any thread.
#pragma once

#include <QString>
#include <string>

namespace quorin {

// Whether every character of text has a place in Windows-1252; another one
// would be kept as "?".
bool FitsCp1252(const QString& text);
// The message for a text that does not fit: what names it ("The exit
// password").
std::string NotStorableText(const std::string& what);

}  // namespace quorin
