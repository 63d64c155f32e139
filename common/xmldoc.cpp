#include "common/xmldoc.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/convert.h"
#include "common/fileio.h"
#include "common/text.h"

namespace quorin::xml {
namespace {

// Line ends become CRLF. A CR can only come from a value (loaded texts have
// none left), and the parser would turn it into a line feed, so "a CRLF b"
// would read back as two line breaks: it is written as a reference.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override {
    const char* p = static_cast<const char*>(data);
    for (size_t i = 0; i < size; ++i) {
      if (p[i] == '\r') {
        out += "&#13;";
        continue;
      }
      if (p[i] == '\n') out += '\r';
      out += p[i];
    }
  }
};

// Far beyond any real settings tree; deeper documents would make the
// indented save grow with the square of the depth and overrun the stack
// where pugixml frees a subtree.
constexpr int kMaxDepth = 100;

bool IsBlank(const char* text) {
  for (; *text; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
  return true;
}

// Refuses documents nested too deep. A blank text is kept only as the sole
// content of an element (a value of blanks); beside other nodes it is layout
// (or what is left of a text that "&#0;" cut short) and goes, so a saved
// document reads back exactly as it was written.
bool CheckAndTidy(pugi::xml_document& doc, std::string& reason) {
  std::vector<pugi::xml_node> blanks;
  int depth = 1;
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata && IsBlank(n.value()) &&
        (n.previous_sibling() || n.next_sibling() || !*n.value()))
      blanks.push_back(n);
    if (n.first_child()) {
      n = n.first_child();
      if (++depth > kMaxDepth) {
        reason =
            "XML parse error: elements nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
      }
      continue;
    }
    while (n != doc && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (n == doc) break;
    n = n.next_sibling();
  }
  for (pugi::xml_node b : blanks) b.parent().remove_child(b);
  return true;
}

// An element that held only blanks and now gets children: the blanks were
// layout, and kept they would shift the saved indentation and read back
// differently.
pugi::xml_node AppendElement(pugi::xml_node parent, std::string_view name) {
  pugi::xml_node first = parent.first_child();
  if (first.type() == pugi::node_pcdata && IsBlank(first.value())) parent.remove_child(first);
  return parent.append_child(std::string(name).c_str());
}

}  // namespace

bool SameName(const char* a, std::string_view b) {
  const std::size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (UpperAsciiChar(a[i]) != UpperAsciiChar(b[i])) return false;
  return true;
}

pugi::xml_node Child(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && SameName(c.name(), name)) return c;
  return {};
}

pugi::xml_node ChildOrAdd(pugi::xml_node parent, std::string_view name) {
  pugi::xml_node c = Child(parent, name);
  if (!c) c = AppendElement(parent, name);
  return c;
}

std::string NodeText(pugi::xml_node node) {
  return Utf8ToCp1252(node.text().get());
}

bool StrictNodeText(pugi::xml_node node, std::string& text, std::string& why) {
  const std::string_view utf8 = node.text().get();
  if (Utf8ToCp1252Strict(utf8, text)) return true;
  why = "<" + std::string(node.name()) + "> \"" + ShownUtf8(utf8) + "\" " +
        (IsUtf8(utf8) ? "holds characters that Windows-1252 lacks" : "is not valid UTF-8");
  return false;
}

void SetNodeText(pugi::xml_node node, std::string_view text) {
  if (text.empty()) {
    // An empty value is an empty element, not one with an empty text child.
    while (pugi::xml_node c = node.first_child()) {
      if (c.type() == pugi::node_element) break;
      node.remove_child(c);
    }
    return;
  }
  node.text().set(Cp1252ToUtf8(text).c_str());
}

std::string ReadText(pugi::xml_node parent, std::string_view name, std::string_view def) {
  pugi::xml_node c = Child(parent, name);
  return c ? NodeText(c) : std::string(def);
}

bool ReadStrictText(pugi::xml_node parent, std::string_view name, std::string& text,
                    std::string& why) {
  text.clear();
  pugi::xml_node c = Child(parent, name);
  return !c || StrictNodeText(c, text, why);
}

int32_t ReadInt(pugi::xml_node parent, std::string_view name, int32_t def) {
  pugi::xml_node c = Child(parent, name);
  return c ? StrToIntDef(Trim(NodeText(c)), def) : def;
}

int64_t ReadInt64(pugi::xml_node parent, std::string_view name, int64_t def) {
  pugi::xml_node c = Child(parent, name);
  return c ? StrToInt64Def(Trim(NodeText(c)), def) : def;
}

bool ReadBool(pugi::xml_node parent, std::string_view name, bool def) {
  pugi::xml_node c = Child(parent, name);
  if (!c) return def;
  const std::string v = UpperAscii(Trim(NodeText(c)));
  if (v == "TRUE" || v == "1" || v == "YES") return true;
  if (v == "FALSE" || v == "0" || v == "NO") return false;
  return def;
}

pugi::xml_node AddText(pugi::xml_node parent, std::string_view name, std::string_view value) {
  pugi::xml_node c = AppendElement(parent, name);
  SetNodeText(c, value);
  return c;
}

pugi::xml_node AddInt(pugi::xml_node parent, std::string_view name, int64_t value) {
  return AddText(parent, name, std::to_string(value));
}

pugi::xml_node AddBool(pugi::xml_node parent, std::string_view name, bool value) {
  return AddText(parent, name, value ? "True" : "False");
}

void SetChildText(pugi::xml_node parent, std::string_view name, std::string_view value) {
  pugi::xml_node c = Child(parent, name);
  if (!c) {
    AddText(parent, name, value);
    return;
  }
  RemoveChildren(c);
  SetNodeText(c, value);
}

void RemoveChildren(pugi::xml_node node) {
  while (pugi::xml_node c = node.first_child()) node.remove_child(c);
}

bool LoadFromString(pugi::xml_document& doc, std::string_view data, std::string& errorText) {
  constexpr unsigned kOptions = pugi::parse_default | pugi::parse_declaration |
                                pugi::parse_comments | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result r = doc.load_buffer(data.data(), data.size(), kOptions, pugi::encoding_auto);
  // The parser knows no Windows-1252 and would take such a document's bytes
  // for UTF-8: its texts would read as what they are not, and be saved as
  // bytes that no UTF-8 file may hold. A byte order mark says UTF-8 whatever
  // the declaration names.
  if (r && r.encoding == pugi::encoding_utf8 && !data.starts_with("\xEF\xBB\xBF") &&
      doc.first_child().type() == pugi::node_declaration) {
    const char* encoding = doc.first_child().attribute("encoding").value();
    if (SameName(encoding, "windows-1252") || SameName(encoding, "cp1252")) {
      const std::string utf8 = Cp1252ToUtf8(data);
      r = doc.load_buffer(utf8.data(), utf8.size(), kOptions, pugi::encoding_utf8);
    }
  }
  if (!r) {
    errorText = std::string("XML parse error: ") + r.description() + " at offset " +
                std::to_string(r.offset);
    return false;
  }
  if (!doc.document_element()) {
    errorText = "XML parse error: no root element";
    return false;
  }
  // Saved back, a second top-level element would make the file invalid.
  int roots = 0;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element) ++roots;
  if (roots > 1) {
    errorText = "XML parse error: more than one root element";
    return false;
  }
  return CheckAndTidy(doc, errorText);
}

bool LoadFromFile(pugi::xml_document& doc, const std::string& path, std::string& errorText) {
  std::string data;
  if (!ReadWholeFile(path, data, errorText, kMaxDocumentBytes)) return false;
  if (!LoadFromString(doc, data, errorText)) {
    errorText = path + ": " + errorText;
    return false;
  }
  return true;
}

std::string SaveToString(const pugi::xml_document& doc) {
  StringWriter w;
  // The bytes are always UTF-8: a loaded declaration that names another
  // encoding would make the next load misread every non-ASCII character.
  static constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  w.write(kDeclaration.data(), kDeclaration.size());
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
    if (n.type() != pugi::node_declaration)
      n.print(w, "  ", pugi::format_indent, pugi::encoding_utf8);
  return w.out;
}

bool SaveToFile(const pugi::xml_document& doc, const std::string& path, std::string& errorText) {
  return WriteFileAtomic(path, SaveToString(doc), errorText);
}

}  // namespace quorin::xml
