/*
 * Writes a rule tree out as indented definition lines and builds a new tree back from such lines.
 * WriteObject recurses through the tree: an object line, the property lines worth writing (sorted
 * by name), each child two blanks deeper, then "end". ReadLXDefinition keeps a stack of open
 * objects: an object line creates its class and pushes it, "end" pops, and any other line sets a
 * property on the object on top. String and character values pass through LXQuoteString and
 * LXUnquoteString, so apostrophes and control characters come back as they were written.
 */
#include "writer/lx/lx_definition.h"

#include <algorithm>

#include "common/text.h"

namespace quorin {
namespace {

// The trailing blank is part of the marker, so a line such as "objectX" is not an object line; its
// size is also what is cut off before the name.
constexpr std::string_view kObject = "object ";

// Only byte codes 0 to 31 count; bytes of 127 and above are written inside the apostrophes like
// any letter.
bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 32;
}

// The name in an object line is never read back; a line break in it would
// split the line, so control characters become blanks there.
std::string ObjectLineName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (IsControl(c)) c = ' ';
  return out;
}

// False when the property keeps its value and the line writes nothing.
bool PropertyValueForLine(const TLXRule& rule, const TLXProperty& prop, std::string& value) {
  // Integers are written even at their default; enumerations are left out only when they have a
  // default and hold it; strings when empty; characters when equal to Default. For example, a
  // Separator of ',' writes nothing, while ';' writes "Separator = ';'".
  switch (prop.Kind) {
    case TLXPropKind::Integer:
      value = std::to_string(prop.GetInt(rule));
      return true;
    case TLXPropKind::Enumeration:
      if (prop.HasDefault && prop.GetInt(rule) == prop.Default) return false;
      value = LXPropertyText(rule, prop);
      return true;
    case TLXPropKind::String:
      if (prop.GetStr(rule).empty()) return false;
      value = LXQuoteString(prop.GetStr(rule));
      return true;
    case TLXPropKind::Char:
      if (prop.GetInt(rule) == prop.Default) return false;
      value = LXQuoteString(LXPropertyText(rule, prop));
      return true;
  }
  // Reached only when Kind holds a value outside the four kinds.
  return false;
}

void WriteObject(const TLXRule& rule, std::size_t indent, std::vector<std::string>& lines) {
  const std::string pad(indent, ' ');
  lines.push_back(pad + std::string(kObject) + ObjectLineName(rule.Name) + ": " +
                  std::string(rule.ClassName()));
  // Pointers are sorted so the class's property table keeps its order; stable_sort keeps table
  // order for names that differ only in letter case.
  std::vector<const TLXProperty*> props;
  for (const TLXProperty& p : rule.Properties()) props.push_back(&p);
  std::stable_sort(props.begin(), props.end(), [](const TLXProperty* a, const TLXProperty* b) {
    return UpperCase(a->Name) < UpperCase(b->Name);
  });
  std::string value;
  for (const TLXProperty* p : props)
    if (PropertyValueForLine(rule, *p, value))
      lines.push_back(pad + "  " + std::string(p->Name) + " = " + value);
  // Children follow their parent's property lines and come before its "end", so the reader's stack
  // attaches them to this object.
  for (const auto& child : rule.Children) WriteObject(*child, indent + 2, lines);
  lines.push_back(pad + "end");
}

// A definition line that does not fit its property is skipped: the
// property keeps the value it had. False with the reason then.
bool SetPropertyFromLine(TLXRule& rule, const TLXProperty& prop, std::string_view value,
                         std::string& reason) {
  // A quoted value is unquoted first. For example, "'a''b'" becomes a'b, and "','" becomes the
  // single character that a Char property requires.
  if (prop.Kind == TLXPropKind::String || prop.Kind == TLXPropKind::Char)
    return LXSetPropertyText(rule, prop, LXUnquoteString(value), reason);
  return LXSetPropertyText(rule, prop, value, reason);
}

std::string ErrorHead(std::size_t index, std::string_view line) {
  return "Error in Line Extractor object creation at line " + std::to_string(index + 1) +
         std::string(CRLF) + "Definition line: '" + std::string(line) + "'" + std::string(CRLF) +
         std::string(CRLF);
}

// Strict form: one or more 'quoted' runs and #<code> characters.
bool ParseQuoted(std::string_view v, std::string& out) {
  // A run ends at a single apostrophe; "#" takes up to four digits, and #9 adds the byte with code
  // 9. Anything else between the parts, or an empty value, fails the strict form.
  out.clear();
  std::size_t i = 0;
  if (v.empty()) return false;
  while (i < v.size()) {
    if (v[i] == '\'') {
      ++i;
      for (;;) {
        // The text ended inside an open run, so the value is not in strict form.
        if (i >= v.size()) return false;
        if (v[i] == '\'') {
          if (i + 1 < v.size() && v[i + 1] == '\'') {
            out += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out += v[i++];
      }
    } else if (v[i] == '#') {
      ++i;
      int code = 0;
      std::size_t digits = 0;
      // At most four digits are read, so "#00065" reads 6 and then fails on the stray '5'. A code
      // above 255 fails too.
      while (i < v.size() && v[i] >= '0' && v[i] <= '9' && digits < 4) {
        code = code * 10 + (v[i++] - '0');
        ++digits;
      }
      if (digits == 0 || code > 255) return false;
      out += static_cast<char>(code);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// Printable runs go between apostrophes and control bytes go outside as #code, so "a", tab, "b"
// becomes 'a'#9'b'. An empty text becomes '' so that the line still holds a value.
std::string LXQuoteString(std::string_view text) {
  std::string out;
  bool open = false;
  for (char c : text) {
    if (IsControl(c)) {
      if (open) out += '\'';
      open = false;
      out += '#';
      out += std::to_string(static_cast<unsigned char>(c));
      continue;
    }
    if (!open) out += '\'';
    open = true;
    if (c == '\'') out += '\'';
    out += c;
  }
  if (open) out += '\'';
  if (out.empty()) out = "''";
  return out;
}

// For "'it's'", the strict parse stops at the inner apostrophe and fails; the fallback strips the
// outer pair and gives it's. A value without apostrophes is returned unchanged.
std::string LXUnquoteString(std::string_view value) {
  std::string out;
  if (ParseQuoted(value, out)) return out;
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    return std::string(value.substr(1, value.size() - 2));
  return std::string(value);
}

// CR LF counts as a single break, while a lone CR or LF each end a line. "a\n\nb" gives a, an
// empty line and b; an empty text gives no lines.
std::vector<std::string> SplitLXDefinitionText(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

void WriteLXDefinition(const TLXRule& root, std::vector<std::string>& lines) {
  lines.clear();
  WriteObject(root, 0, lines);
}

// The root is replaced first and is always a TLXGroup named "LXGroup", whatever the line at
// startIndex says. A caller therefore holds the partial tree even after a false result.
bool ReadLXDefinition(const std::vector<std::string>& lines, std::size_t startIndex,
                      std::unique_ptr<TLXGroup>& root, std::string& errorText,
                      std::vector<std::string>* skipped, const std::vector<std::size_t>& unheld) {
  const auto skip = [skipped](std::size_t index, const std::string& line, const std::string& why) {
    if (skipped)
      skipped->push_back("Line " + std::to_string(index + 1) + " '" + line +
                         "' is skipped: " + why);
  };
  root = std::make_unique<TLXGroup>();
  root->Name = "LXGroup";
  // Blank lines ahead of the root's own line (a pasted text, a hand-edited
  // document) must not make that line a nested group that reports nothing.
  while (startIndex < lines.size() && Trim(lines[startIndex]).empty()) ++startIndex;
  // A stack of the objects still waiting for their "end"; the root is at the bottom.
  std::vector<TLXRule*> open{root.get()};
  // Reading stops once the root's own "end" empties the stack; any lines after that are not read.
  for (std::size_t index = startIndex + 1; index < lines.size() && !open.empty(); ++index) {
    // Lines are trimmed, so indentation carries no meaning: nesting comes only from object and
    // "end" lines.
    const std::string line = Trim(lines[index]);
    if (SameTextNoCase(line, "end")) {
      open.pop_back();
      continue;
    }
    // Unlike "end", the object marker must be in lower case.
    if (line.starts_with(kObject)) {
      const std::string_view rest = std::string_view(line).substr(kObject.size());
      // The class follows the last colon, so a name containing a colon still yields the class. The
      // name before the colon is not used; the object gets its Name from a "Name =" line.
      const std::size_t colon = rest.rfind(':');
      const std::string className =
          Trim(colon == std::string_view::npos ? rest : rest.substr(colon + 1));
      const TLXRuleRec* rec = FindLXRuleClass(className);
      if (!rec) {
        errorText =
            ErrorHead(index, line) + "Could not find class definition: '" + std::string(rest) + "'";
        return false;
      }
      // The count includes the root: with 64 objects open, a 65th object line stops the read.
      if (open.size() >= kLXMaxNesting) {
        errorText = ErrorHead(index, line) + "Objects are nested deeper than " +
                    std::to_string(kLXMaxNesting) + " levels.";
        return false;
      }
      // Ownership passes to the parent's Children, while the raw pointer on the stack stays valid
      // because the object itself does not move.
      std::unique_ptr<TLXRule> obj = rec->Create();
      TLXRule* raw = obj.get();
      open.back()->AddChild(std::move(obj));
      open.push_back(raw);
      continue;
    }
    // binary_search needs unheld in ascending order. FindsNothing later makes that object's
    // Evaluate return early and its CombineBools return false.
    if (std::binary_search(unheld.begin(), unheld.end(), index)) {
      open.back()->FindsNothing = true;
      skip(index, line,
           "it is no Windows-1252 text, so its " + std::string(open.back()->ClassName()) +
               " finds nothing.");
      continue;
    }
    // The split is at the first '=', so a value may itself contain '='. The name is matched
    // ignoring letter case.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      // Blank lines are passed over without a report.
      if (!line.empty()) skip(index, line, "it is no object, property or end line.");
      continue;
    }
    const std::string name = Trim(line.substr(0, eq));
    const TLXProperty* prop = FindLXProperty(*open.back(), name);
    std::string reason;
    if (!prop)
      skip(index, line,
           "\"" + name + "\" is no property of " + std::string(open.back()->ClassName()) + ".");
    else if (!SetPropertyFromLine(*open.back(), *prop, Trim(line.substr(eq + 1)), reason))
      skip(index, line, reason);
  }
  // Also true when the lines run out before every object got its "end"; the objects read so far
  // stay in the tree.
  return true;
}

}  // namespace quorin
