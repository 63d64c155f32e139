// Helpers over pugixml for the system's XML documents: element names match
// ignoring case (the first match counts), texts are held as Windows-1252 in
// memory and UTF-8 in the file, and files are written with CRLF line ends
// through a temporary file, so a crash never leaves a truncated document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace quorin::xml {

// Far beyond any real settings document; a bigger file is not one of ours,
// and loaded it would take twenty times its size in memory.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

bool SameName(const char* a, std::string_view b);

// First child element whose name matches ignoring case; empty node when none.
pugi::xml_node Child(pugi::xml_node parent, std::string_view name);
// The same, appended as a new empty element when missing.
pugi::xml_node ChildOrAdd(pugi::xml_node parent, std::string_view name);

// Element text as Windows-1252.
std::string NodeText(pugi::xml_node node);
// The same for a text that must mean exactly what the file says (what a
// rule searches for): false when the element's text is not valid UTF-8 or
// holds a character Windows-1252 lacks; text is then empty and why names the
// element and its value. The caller keeps the element as it was loaded, so
// a save writes it back unchanged.
bool StrictNodeText(pugi::xml_node node, std::string& text, std::string& why);
void SetNodeText(pugi::xml_node node, std::string_view text);

// Reading a child's value; the default stands in for a missing child or,
// for numbers and booleans, a value that does not read as one.
std::string ReadText(pugi::xml_node parent, std::string_view name, std::string_view def);
// StrictNodeText of a child; a missing child reads as empty.
bool ReadStrictText(pugi::xml_node parent, std::string_view name, std::string& text,
                    std::string& why);
int32_t ReadInt(pugi::xml_node parent, std::string_view name, int32_t def);
int64_t ReadInt64(pugi::xml_node parent, std::string_view name, int64_t def);
bool ReadBool(pugi::xml_node parent, std::string_view name, bool def);

// Appending a child with a value: texts as they are, integers in decimal,
// booleans as "True"/"False".
pugi::xml_node AddText(pugi::xml_node parent, std::string_view name, std::string_view value);
pugi::xml_node AddInt(pugi::xml_node parent, std::string_view name, int64_t value);
pugi::xml_node AddBool(pugi::xml_node parent, std::string_view name, bool value);
// Replacing the value of an existing child of that name, or appending one.
void SetChildText(pugi::xml_node parent, std::string_view name, std::string_view value);

void RemoveChildren(pugi::xml_node node);

// Parsing; on failure errorText says where and why. A document with more
// than one top-level element is refused, and so is a file larger than
// kMaxDocumentBytes.
bool LoadFromString(pugi::xml_document& doc, std::string_view data, std::string& errorText);
bool LoadFromFile(pugi::xml_document& doc, const std::string& path, std::string& errorText);

// The document with a UTF-8 declaration and CRLF line ends.
std::string SaveToString(const pugi::xml_document& doc);
bool SaveToFile(const pugi::xml_document& doc, const std::string& path, std::string& errorText);

}  // namespace quorin::xml
