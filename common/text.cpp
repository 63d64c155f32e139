/*
 * Converts text between Windows-1252 bytes and UTF-8, checks UTF-8, and maps case and trims
 * single-byte text. Every UTF-8 path goes through DecodeUtf8, and every single-byte path goes
 * through the kHigh table for bytes 0x80 to 0x9F. Utf8ToCp1252 keeps bytes it cannot decode and
 * turns characters it cannot map into "?". Utf8ToCp1252Strict fails on the whole text instead, and
 * ShownUtf8 writes such bytes and characters out as visible codes. The case functions work byte by
 * byte on Windows-1252, so they expect text that has already been converted.
 */
#include "common/text.h"

#include <array>

namespace quorin {
namespace {

// Indexed by byte minus 0x80; ToCp1252 searches it the other way by a linear scan.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Takes 1 to 4 bytes by range; for example, U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9. It
// does not check for surrogates.
void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The code point of the UTF-8 sequence at text[i] and the sequence's
// length; 0 when no valid sequence starts there (a cut one, an overlong
// form, a surrogate or a value past U+10FFFF).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& u) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    u = b;
    return 1;
  }
  // A continuation byte (10xxxxxx) or a lead byte of 0xF8 and above yields 0, so it is rejected.
  const std::size_t extra = (b & 0xE0) == 0xC0   ? 1
                            : (b & 0xF0) == 0xE0 ? 2
                            : (b & 0xF8) == 0xF0 ? 3
                                                 : 0;
  // A sequence needs extra+1 bytes from i; a lone "\xC3" at the end has 1 byte left, and 1 <= 1
  // rejects it.
  if (extra == 0 || text.size() - i <= extra) return 0;
  u = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto cb = static_cast<unsigned char>(text[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    u = (u << 6) | (cb & 0x3F);
  }
  // Rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it fails.
  static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (u < kLeast[extra] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0;
  return extra + 1;
}

// Unicode code point -> Windows-1252 byte; false when the code page lacks it.
bool ToCp1252(char32_t u, unsigned char& c) {
  // Code points 0x80 to 0x9F are mapped only when the table lists them.
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
    c = static_cast<unsigned char>(u);
    return true;
  }
  for (std::size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == u) {
      c = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  return false;
}

}  // namespace

char32_t Cp1252ToUnicode(unsigned char c) {
  if (c >= 0x80 && c < 0xA0) return kHigh[c - 0x80];
  return c;
}

unsigned char UnicodeToCp1252(char32_t u) {
  // Every code point the code page lacks becomes "?".
  unsigned char c = '?';
  return ToCp1252(u, c) ? c : '?';
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, Cp1252ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char32_t u = 0;
  for (std::size_t i = 0; i < text.size();) {
    // An undecodable byte is copied raw, so the output may still hold bytes that were not
    // converted.
    if (const std::size_t n = DecodeUtf8(text, i, u)) {
      out += static_cast<char>(UnicodeToCp1252(u));
      i += n;
    } else {
      // A byte that does not start a valid sequence: kept as it is.
      out += text[i++];
    }
  }
  return out;
}

bool Utf8ToCp1252Strict(std::string_view utf8, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  char32_t u = 0;
  unsigned char c = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = DecodeUtf8(utf8, i, u);
    // One bad sequence or unmappable character empties out, so callers never see a partial result.
    if (n == 0 || !ToCp1252(u, c)) {
      out.clear();
      return false;
    }
    out += static_cast<char>(c);
    i += n;
  }
  return true;
}

bool IsUtf8(std::string_view text) {
  char32_t u = 0;
  // An empty text counts as valid.
  for (std::size_t i = 0, n = 0; i < text.size(); i += n)
    if ((n = DecodeUtf8(text, i, u)) == 0) return false;
  return true;
}

bool FitsCp1252(std::string_view utf8) {
  std::string ignored;
  return Utf8ToCp1252Strict(utf8, ignored);
}

// Gives Windows-1252 text in which each undecodable byte shows as "<XX>" and each unmappable
// character as "<U+hex>".
std::string ShownUtf8(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  char32_t u = 0;
  unsigned char c = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = DecodeUtf8(utf8, i, u);
    if (n == 0) {
      const auto b = static_cast<unsigned char>(utf8[i++]);
      out += {'<', kHex[b >> 4], kHex[b & 15], '>'};
    } else if (ToCp1252(u, c)) {
      out += static_cast<char>(c);
      i += n;
    } else {
      std::string digits;
      // Pads to at least four digits: U+0100 gives "0100", and U+1F600 gives "1F600".
      for (char32_t v = u; v != 0 || digits.size() < 4; v >>= 4)
        digits.insert(digits.begin(), kHex[v & 15]);
      out += "<U+" + digits + ">";
      i += n;
    }
  }
  return out;
}

std::string NotStorableText(std::string_view what) {
  return std::string(what) +
         " holds characters that cannot be stored. Use letters, digits and the signs of Western "
         "European keyboards.";
}

std::string NotStorableField(std::string_view label) {
  return NotStorableText("The field \"" + std::string(label) + "\"");
}

char UpperChar(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
  // Three bytes of 0x80 to 0x9F move down by 0x10, 0xFF goes to 0x9F, and 0xE0 to 0xFE move down
  // by 0x20 except 0xF7.
  if (b == 0x9A || b == 0x9C || b == 0x9E) return static_cast<char>(b - 0x10);
  if (b == 0xFF) return static_cast<char>(0x9F);
  if (b >= 0xE0 && b != 0xF7) return static_cast<char>(b - 0x20);
  return c;
}

char LowerChar(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 32);
  if (b == 0x8A || b == 0x8C || b == 0x8E) return static_cast<char>(b + 0x10);
  if (b == 0x9F) return static_cast<char>(0xFF);
  // Mirrors UpperChar; 0xDF is left unchanged both ways, as is 0xD7.
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<char>(b + 0x20);
  return c;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

char UpperAsciiChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAsciiChar(c);
  return out;
}

// Needs equal byte lengths, so it suits Windows-1252 text; UTF-8 letters of more than one byte are
// compared only byte by byte.
bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

std::string Trim(std::string_view text) {
  // Strips every byte up to ' ', control bytes included; bytes 0x80 and above stay, and an
  // all-blank text gives "".
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace quorin
