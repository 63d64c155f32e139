// Any settings document: the filter groups load what they can, keep the
// rest, never crash, and a saved document loads and saves back identically.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/xmldoc.h"
#include "writer/filters/filterarr.h"
#include "writer/filters/filtersgrp.h"
#include "writer/filters/tests/probe_filter.h"

namespace {

std::string SaveGroups(const quorin::TFiltersGrp& g) {
  pugi::xml_document doc;
  g.SaveToXml(doc.append_child("Filters2"));
  return quorin::xml::SaveToString(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once per process, with the real filters and the probes, and reused by every input.
  static quorin::TFilterRegistry registry = [] {
    quorin::TFilterRegistry r;
    r.RegisterAllFilters();
    quorin::testing::RegisterProbeFilters(r);
    return r;
  }();
  pugi::xml_document doc;
  std::string err;
  if (!quorin::xml::LoadFromString(doc, std::string_view(reinterpret_cast<const char*>(data), size),
                                   err))
    return 0;
  // The input may be a whole settings document or a bare Filters2 root; without a Filters2 child,
  // the root itself is read.
  pugi::xml_node filters2 = quorin::xml::Child(doc.document_element(), "Filters2");
  if (!filters2) filters2 = doc.document_element();
  quorin::FixedClock clock{std::chrono::system_clock::time_point{}};
  quorin::TFiltersGrp groups(clock, &registry);
  groups.LoadFromXml(filters2, err);
  groups.EnsureDefaults(3);
  groups.ProcessLine(0, 0, "line");
  groups.ProcessLine(-2, 0, "line");
  const std::string first = SaveGroups(groups);

  pugi::xml_document again;
  // The groups' own output must parse; abort reports the input as a failure to the fuzzer.
  if (!quorin::xml::LoadFromString(again, first, err)) std::abort();
  quorin::TFiltersGrp reloaded(clock, &registry);
  reloaded.LoadFromXml(again.document_element(), err);
  reloaded.EnsureDefaults(3);
  // The first save already includes the defaults, so the reload plus EnsureDefaults must reproduce
  // it exactly.
  if (SaveGroups(reloaded) != first) std::abort();
  // Also removes ports on a set that holds kept elements and groups from arbitrary input.
  reloaded.RemovePortsBeyond(1);
  return 0;
}
