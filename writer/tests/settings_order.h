// The element order of the settings document, as the writer's tests check it.
#pragma once

#include <string>
#include <vector>

#include "common/xmldoc.h"

namespace quorin::testing {

// The root's child elements of a document text, in order; empty when it
// does not parse.
inline std::vector<std::string> RootChildNames(const std::string& xmlText) {
  pugi::xml_document doc;
  std::string err;
  std::vector<std::string> names;
  if (!xml::LoadFromString(doc, xmlText, err)) return names;
  for (pugi::xml_node n : doc.document_element().children()) names.push_back(n.name());
  return names;
}

// A store created by this writer, after its first save.
inline const std::vector<std::string> kNewDocumentOrder = {
    "DatFile", "Serial", "Filters2", "Logo", "Email", "General", "Color", "Scheduler"};

}  // namespace quorin::testing
