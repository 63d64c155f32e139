// The job "HTTP Post": turns its variable lines into request parameters,
// filling in values from the line extraction database, and queues the
// request with the HTTP poster.
//
// Thread: user-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "writer/filters/filter.h"
#include "writer/lx/lx_database.h"

namespace quorin {

class THTTPPosterThread;
class TFilterRegistry;

// Each "name=rest" line becomes name=<the database's value of name> when
// that is not empty, else name=<rest with its words expanded>; lines
// without "=" stay.
std::vector<std::string> ExpandHttpVariables(const std::vector<std::string>& variables,
                                             const TLXDatabase& database);

class TPJHTTPPost : public TPJFilter {
 public:
  TPJHTTPPost(THTTPPosterThread& poster, const TLXDatabase& database)
      : poster_(poster), database_(database) {}

  void Process(int channel, int port, const std::string& line) override;
  void SaveToXml(pugi::xml_node node) const override;
  void LoadFromXml(pugi::xml_node node) override;
  std::string DisplayName() const override { return "HTTP Post"; }
  std::string ClassName() const override { return "TPJHTTPPost"; }
  bool HasSettings() const override { return !Url.empty() || !Variables.empty(); }

  std::string Url;
  std::vector<std::string> Variables;
  std::string Username;
  std::string Password;  // kept as plain text, as the settings file always had it
  std::string HttpMethod;

 private:
  THTTPPosterThread& poster_;
  const TLXDatabase& database_;
};

bool PlugHttpPostClass(TFilterRegistry& registry, THTTPPosterThread& poster,
                       const TLXDatabase& database, std::string& errorText);

}  // namespace quorin
