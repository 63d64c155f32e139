// Helpers for the line-filter tests: a filter run on one line, an element
// round trip, and services with a fixed clock.
#pragma once

#include <chrono>
#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "common/datetime.h"
#include "common/xmldoc.h"
#include "writer/filters/filter.h"
#include "writer/linefilters/services.h"

namespace quorin::testing {

// Runs one line through the filter as a chain does; the filter's line state is the result.
inline std::string RunLine(TFilter& f, const std::string& text, int channel = 0,
                           uint8_t colorNo = 0) {
  f.Text = text;
  f.ColorNo = colorNo;
  f.Process(channel, 0, text);
  return f.Text;
}

// The element the filter saves, as text.
inline std::string Saved(const TFilter& f) {
  pugi::xml_document doc;
  pugi::xml_node n = doc.append_child(f.ClassName().c_str());
  f.SaveToXml(n);
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

// Loads the element text into the filter.
inline void Load(TFilter& f, const std::string& element) {
  pugi::xml_document doc;
  std::string err;
  if (xml::LoadFromString(doc, element, err)) f.LoadFromXml(doc.document_element());
}

// Local time 2013-06-15 hh:mm:ss.
inline std::chrono::system_clock::time_point LocalTime(int h, int m, int s, int day = 15) {
  DateTimeParts p;
  p.Year = 2013;
  p.Month = 6;
  p.Day = day;
  p.Hour = h;
  p.Minute = m;
  p.Second = s;
  return TimePointFromDateTime(EncodeDateTime(p));
}

}  // namespace quorin::testing
