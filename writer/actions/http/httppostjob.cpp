/*
 * Turns a job's variable lines into request parameters, using current values from the line
 * extraction database, and hands them to the poster on each Process call. It also stores its URL,
 * credentials, method and variables in the settings XML and reads them back. PlugHttpPostClass
 * registers a factory that binds every new job to one poster and one database.
 */
#include "writer/actions/http/httppostjob.h"

#include "common/xmldoc.h"
#include "writer/actions/http/httpposter.h"
#include "writer/filters/filterarr.h"

namespace quorin {

// Only the first "=" splits, and the name keeps everything before it. With "temp=21", a database
// value "19" gives "temp=19"; if temp is missing or empty, the result is "temp=" followed by
// ExpandWords of "21".
std::vector<std::string> ExpandHttpVariables(const std::vector<std::string>& variables,
                                             const TLXDatabase& database) {
  std::vector<std::string> out;
  out.reserve(variables.size());
  for (const std::string& line : variables) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      out.push_back(line);
      continue;
    }
    const std::string name = line.substr(0, eq);
    const std::string* value = database.Find(name);
    if (value && !value->empty())
      out.push_back(name + "=" + *value);
    else
      out.push_back(name + "=" + database.ExpandWords(std::string_view(line).substr(eq + 1)));
  }
  return out;
}

void TPJHTTPPost::Process(int, int, const std::string&) {
  // The expansion runs on every call, so each request carries the database values of that moment.
  // The channel, port and line arguments are not used.
  poster_.Submit(Url, ExpandHttpVariables(Variables, database_), Username, Password, HttpMethod);
}

void TPJHTTPPost::SaveToXml(pugi::xml_node node) const {
  TPJFilter::SaveToXml(node);
  xml::AddText(node, "Url", Url);
  xml::AddText(node, "Username", Username);
  xml::AddText(node, "Password", Password);
  xml::AddText(node, "HttpMethod", HttpMethod);
  pugi::xml_node vars = node.append_child("Variables");
  // Children are named Var0, Var1 and so on in list order.
  for (size_t i = 0; i < Variables.size(); ++i)
    xml::AddText(vars, "Var" + std::to_string(i), Variables[i]);
}

void TPJHTTPPost::LoadFromXml(pugi::xml_node node) {
  TPJFilter::LoadFromXml(node);
  Url = xml::ReadText(node, "Url", "");
  Username = xml::ReadText(node, "Username", "");
  Password = xml::ReadText(node, "Password", "");
  HttpMethod = xml::ReadText(node, "HttpMethod", "");
  Variables.clear();
  // Every element child is read in document order, whatever its name.
  for (pugi::xml_node v = xml::Child(node, "Variables").first_child(); v; v = v.next_sibling())
    if (v.type() == pugi::node_element) Variables.push_back(xml::NodeText(v));
}

bool PlugHttpPostClass(TFilterRegistry& registry, THTTPPosterThread& poster,
                       const TLXDatabase& database, std::string& errorText) {
  return registry.PlugFilterClass(
      "TPJHTTPPost",
      [&poster, &database]() -> std::unique_ptr<TFilter> {
        return std::make_unique<TPJHTTPPost>(poster, database);
      },
      errorText);
}

}  // namespace quorin
