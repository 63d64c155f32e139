// Any action filter element: the rules load what they can, keep the rest,
// match a line the same way on the fast path as by the plain comparison,
// and a saved element loads and saves back identically.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/xmldoc.h"
#include "writer/actions/actionfilter.h"
#include "writer/actions/registration.h"
#include "writer/filters/filterarr.h"

namespace {

std::string Save(const quorin::TActionFilter& f) {
  pugi::xml_document doc;
  f.SaveToXml(doc.append_child("TActionFilter"));
  return quorin::xml::SaveToString(doc);
}

// Word files are looked for where there are none.
quorin::TActionContext Context() {
  quorin::TActionContext c;
  c.DataDir = "/nonexistent/";
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quorin::TFilterRegistry registry = [] {
    quorin::TFilterRegistry r;
    r.RegisterAllFilters();
    std::string err;
    quorin::PlugActionClasses(r, Context(), err);
    return r;
  }();
  pugi::xml_document doc;
  std::string err;
  if (!quorin::xml::LoadFromString(doc, std::string_view(reinterpret_cast<const char*>(data), size),
                                   err))
    return 0;
  quorin::TActionContext context = Context();
  context.Registry = &registry;
  quorin::TActionFilter first(context);
  first.LoadFromXml(doc.document_element());
  for (const char* line : {"ALARM zone 1", "", "\xe4\xc4 ----------X"}) {
    if (first.MatchFast(line) != first.MatchPlain(line)) std::abort();
    first.Text = line;
    first.Process(0, 0, line);
  }
  const std::string saved = Save(first);
  pugi::xml_document again;
  if (!quorin::xml::LoadFromString(again, saved, err)) std::abort();
  quorin::TActionFilter second(context);
  second.LoadFromXml(again.document_element());
  if (Save(second) != saved) std::abort();
  return 0;
}
