// The definition text of a Line Extractor tree: an indented listing of
// "object <name>: <class>" blocks, their property lines and "end" lines.
//
// Threads: pure functions; the tree handed in must not change meanwhile.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "writer/lx/lx_rules.h"

namespace quorin {

// Objects nested deeper than this (the root counting as one) stop a read;
// the dialog offers far fewer levels.
inline constexpr std::size_t kLXMaxNesting = 64;

// Clears lines, then writes root and its subtree at indentation 0.
void WriteLXDefinition(const TLXRule& root, std::vector<std::string>& lines);

// Builds a new tree from lines; the line at startIndex (the root's own
// object line) is skipped, and so are blank lines ahead of it. Root always receives the tree,
// complete or as far as it was read. False with the message when a class name is unknown or objects
// nest too deep; property lines that do not fit their property are skipped, and so are lines that
// are no object, property or end line: skipped, when given, gets one text for each. The lines
// whose indexes unheld lists (ascending) stand for settings text that is no Windows-1252 text:
// they are skipped too, and the object they belong to finds nothing.
bool ReadLXDefinition(const std::vector<std::string>& lines, std::size_t startIndex,
                      std::unique_ptr<TLXGroup>& root, std::string& errorText,
                      std::vector<std::string>* skipped = nullptr,
                      const std::vector<std::size_t>& unheld = {});

// A string value as a definition line holds it: between apostrophes, an
// apostrophe doubled, control characters as #<code> outside the apostrophes.
std::string LXQuoteString(std::string_view text);
// Reads such a value back; a value that is not in that form loses only an
// outer pair of apostrophes, so texts written without doubling still read.
std::string LXUnquoteString(std::string_view value);

// Splits a text at CR LF, LF or CR; a final line end adds no empty line.
std::vector<std::string> SplitLXDefinitionText(std::string_view text);

}  // namespace quorin
