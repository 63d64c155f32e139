/*
 * Checks a text by a round trip through Utf8ToCp1252 and Cp1252ToUtf8, and words the refusal
 * message for one that fails.
 */
#include "writer/ui/storabletext.h"

#include "common/text.h"

namespace quorin {

bool FitsCp1252(const QString& text) {
  return Cp1252ToUtf8(Utf8ToCp1252(text.toStdString())) == text.toStdString();
}

std::string NotStorableText(const std::string& what) {
  return what +
         " holds characters that cannot be stored. Use letters, digits and the signs of Western "
         "European keyboards.";
}

}  // namespace quorin
