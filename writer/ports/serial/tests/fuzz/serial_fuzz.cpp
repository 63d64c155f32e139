// Any bytes as the Serial element of QUORIN.XML: loading never crashes and
// never opens a device, and once saved, loading and saving again changes
// nothing (no port and no line is lost on the way).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/xmldoc.h"
#include "writer/ports/serimanager.h"
#include "writer/ports/serial/tests/serial_context.h"

namespace {

using namespace quorin;

std::string LoadAndSave(pugi::xml_node element) {
  TSerIManager manager{testing::SerialContext()};
  std::string errorText;
  manager.LoadFromXml(element, errorText);
  pugi::xml_document out;
  manager.SaveToXml(out.append_child("Serial"));
  if (manager.OpenCount() != 0) std::abort();
  return xml::SaveToString(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pugi::xml_document doc;
  std::string errorText;
  if (!xml::LoadFromString(doc, std::string_view(reinterpret_cast<const char*>(data), size),
                           errorText))
    return 0;
  pugi::xml_node element = xml::Child(doc, "Serial");
  if (!element) element = doc.first_child();
  const std::string first = LoadAndSave(element);

  pugi::xml_document second;
  if (!xml::LoadFromString(second, first, errorText)) std::abort();
  const std::string again = LoadAndSave(xml::Child(second, "Serial"));
  pugi::xml_document third;
  if (!xml::LoadFromString(third, again, errorText)) std::abort();
  if (LoadAndSave(xml::Child(third, "Serial")) != again) {
    std::fprintf(stderr, "saving the loaded Serial element changed it\n");
    std::abort();
  }
  return 0;
}
