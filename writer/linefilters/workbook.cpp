/*
 * Reads .XLS and .XLSX workbooks into named sheets whose rows hold the texts of the first two
 * columns. .XLSX is read in this process with libzip and pugixml: xl/workbook.xml lists the
 * sheets, its relationships part maps each sheet's id to its part, and xl/sharedStrings.xml
 * supplies the texts of shared-string cells. .XLS is read with libfreexl in a separate reader
 * program started as a child; the child gets the already opened file on standard input and sends
 * the table back through its pipe as tagged, length-prefixed records, which TakeTableRecords turns
 * back into sheets. Both readers count rows over all sheets, and past maxRows they keep what was
 * read and return false with a message.
 */
#include "writer/linefilters/workbook.h"

#include <fcntl.h>
#include <freexl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <pugixml.hpp>

#include "common/files.h"
#include "common/filesystem.h"
#include "common/text.h"
#include "writer/linefilters/childrun.h"

namespace quorin {
namespace {

// No single part of a workbook is read when it unpacks to more than this.
constexpr zip_uint64_t kMaxPartSize = 64u << 20;

// Whole values below 1e15 print without decimals, so 12.0 gives "12"; others use 15 significant
// digits, so 0.1 gives "0.1" and 1e15 gives "1e+15". NaN and infinities give an empty text.
std::string NumberText(double v) {
  if (!std::isfinite(v)) return {};
  char buf[40];
  if (v == std::floor(v) && std::fabs(v) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else
    std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// The last dot suffix, upper-cased: "/a/b.xlsx" gives ".XLSX". A dot that lies only in a directory
// name, as in "/a.d/b", or no dot at all gives an empty text.
std::string Extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return UpperAscii(path.substr(dot));
}

// ---- .XLS ----

std::string XlsCellText(const void* handle, unsigned row, unsigned short col) {
  // A cell that cannot be fetched, or one of any other type, reads as empty; dates and times
  // arrive as text from the library.
  FreeXL_CellValue cell{};
  if (freexl_get_cell_value(handle, row, col, &cell) != FREEXL_OK) return {};
  switch (cell.type) {
    case FREEXL_CELL_INT:
      return std::to_string(cell.value.int_value);
    case FREEXL_CELL_DOUBLE:
      return NumberText(cell.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
      return cell.value.text_value ? std::string(cell.value.text_value) : std::string();
    default:
      return {};
  }
}

// ---- .XLSX ----

class ZipArchive {
 public:
  ~ZipArchive() {
    if (zip_) zip_discard(zip_);
  }
  bool Open(const std::string& path, std::string& errorText) {
    // Opened here without waiting: a FIFO in the workbook's place would
    // hold libzip's own open for good.
    std::string whyNot;
    const int fd = OpenRegularFile(DefaultFileSystem(), path, O_RDONLY, whyNot);
    if (fd < 0) {
      errorText = "not a readable workbook (" + whyNot + ")";
      return false;
    }
    // On success zip_fdopen takes the descriptor over, so it is closed here only when the open
    // fails.
    int err = 0;
    zip_ = zip_fdopen(fd, ZIP_RDONLY, &err);
    if (zip_) return true;
    ::close(fd);
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    errorText = std::string("not a readable workbook (") + zip_error_strerror(&ze) + ")";
    zip_error_fini(&ze);
    return false;
  }
  // False when the part is missing; errorText says why when it is there but unreadable.
  bool Read(const std::string& name, std::string& data, std::string& errorText) {
    zip_stat_t st;
    zip_stat_init(&st);
    // A missing part returns false with errorText untouched; callers tell "absent" from "broken"
    // by whether errorText stayed empty.
    if (zip_stat(zip_, name.c_str(), 0, &st) != 0) return false;
    // Parts of unknown size or above kMaxPartSize (64 MiB) are refused before anything is
    // unpacked.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > kMaxPartSize) {
      errorText = "part " + name + " is too large";
      return false;
    }
    zip_file_t* f = zip_fopen(zip_, name.c_str(), 0);
    if (!f) {
      errorText = "part " + name + " cannot be opened (" + zip_strerror(zip_) + ")";
      return false;
    }
    // The buffer is sized from the stat; a shorter read counts as damage.
    data.assign(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t n = zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) {
      errorText = "part " + name + " is damaged";
      return false;
    }
    return true;
  }

 private:
  zip_t* zip_ = nullptr;
};

bool ParseXml(pugi::xml_document& doc, const std::string& data) {
  return static_cast<bool>(doc.load_buffer(data.data(), data.size(), pugi::parse_default));
}

// Local name of an element, without its namespace prefix.
std::string_view LocalName(const pugi::xml_node& n) {
  // "x:row" gives "row"; a name without a colon is returned whole.
  std::string_view name = n.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A null node is returned when no child matches; its text().get() yields an empty text, so callers
// can chain lookups without checks.
pugi::xml_node ChildLocal(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node c : parent.children())
    if (LocalName(c) == name) return c;
  return {};
}

// The text of a shared or inline string: its t elements, also those of rich-text runs.
std::string StringItemText(pugi::xml_node si) {
  // A rich-text run r adds only its first t element.
  std::string text;
  for (pugi::xml_node c : si.children()) {
    if (LocalName(c) == "t")
      text += c.text().get();
    else if (LocalName(c) == "r")
      text += ChildLocal(c, "t").text().get();
  }
  return text;
}

// Zero-based column of a cell reference such as "B12"; -1 when none.
int ColumnOf(std::string_view ref) {
  // Upper-case letters are read in base 26 with A as 1, and reading stops at the first other
  // character: "B12" gives 2 and returns 1, "AA1" gives 27 and returns 26. Lower case or a leading
  // digit gives -1. Adding stops once the value reaches 100000, so long letter runs cannot
  // overflow.
  int col = 0;
  std::size_t i = 0;
  for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && col < 100000; ++i)
    col = col * 26 + (ref[i] - 'A' + 1);
  return i == 0 ? -1 : col - 1;
}

std::string XlsxCellText(pugi::xml_node c, const std::vector<std::string>& shared) {
  // The t attribute picks the reading. "s" indexes the shared strings, and a non-numeric or
  // out-of-range index gives an empty text. "str", "e" and "b" give v as it stands. Anything else
  // is reformatted by NumberText when the whole of v parses as a number, so "3.0" gives "3". An
  // empty or absent v gives an empty text.
  const std::string_view type = c.attribute("t").value();
  if (type == "inlineStr") return StringItemText(ChildLocal(c, "is"));
  const char* v = ChildLocal(c, "v").text().get();
  if (type == "s") {
    char* end = nullptr;
    const unsigned long i = std::strtoul(v, &end, 10);
    return end != v && i < shared.size() ? shared[i] : std::string();
  }
  if (type == "str" || type == "e" || type == "b") return v;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  return end != v && *end == '\0' ? NumberText(d) : std::string(v);
}

// Resolves a relationship target against the xl/ folder.
std::string PartName(std::string target) {
  // "/xl/worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml"; "worksheets/sheet1.xml" gives
  // the same name with xl/ put in front.
  if (!target.empty() && target[0] == '/') return target.substr(1);
  return "xl/" + target;
}

// ---- The table through the child's pipe ----
// Records of a tag byte and texts, each text its length (4 bytes, little
// endian) and its bytes: 'S' name starts a sheet, 'R' a b is a row of it,
// 'E' result error ends the table (result "1" when the read succeeded).

void PutText(std::string& out, const std::string& text) {
  // A length of 300 (0x012C) is written as the bytes 0x2C 0x01 0x00 0x00.
  const auto n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += text;
}

// The E record always comes last and carries the result even after a cut-off read, so the receiver
// can tell a finished table from a pipe that broke off.
std::string TableRecords(const std::vector<TWorkbookSheet>& sheets, bool ok,
                         const std::string& errorText) {
  std::string out;
  for (const TWorkbookSheet& sheet : sheets) {
    out += 'S';
    PutText(out, sheet.Name);
    for (const auto& [a, b] : sheet.Rows) {
      out += 'R';
      PutText(out, a);
      PutText(out, b);
    }
  }
  out += 'E';
  PutText(out, ok ? "1" : "0");
  PutText(out, errorText);
  return out;
}

// Keeps a reference to the data, which must outlive the reader; at_ never passes data_.size(), so
// the subtractions in Text cannot wrap.
class TRecordReader {
 public:
  explicit TRecordReader(const std::string& data) : data_(data) {}
  bool AtEnd() const { return at_ >= data_.size(); }
  bool Tag(char& tag) {
    if (AtEnd()) return false;
    tag = data_[at_++];
    return true;
  }
  bool Text(std::string& text) {
    // False when fewer than 4 bytes remain for the length, or fewer bytes than the length gives.
    if (data_.size() - at_ < 4) return false;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
      n |= static_cast<uint32_t>(static_cast<unsigned char>(data_[at_ + i])) << (8 * i);
    at_ += 4;
    if (data_.size() - at_ < n) return false;
    text.assign(data_, at_, n);
    at_ += n;
    return true;
  }

 private:
  const std::string& data_;
  std::size_t at_ = 0;
};

// Takes the child's records into sheets; true when the end record came,
// with the read's own result and message.
bool TakeTableRecords(const std::string& data, std::vector<TWorkbookSheet>& sheets, bool& ok,
                      std::string& errorText) {
  // Sheets taken so far stay in sheets even when false is returned. An unknown tag, a row before
  // any sheet, a truncated text, or data that ends before E all give false. Anything after E is
  // ignored.
  TRecordReader in(data);
  char tag = 0;
  while (in.Tag(tag)) {
    std::string a, b;
    if (tag == 'S' && in.Text(a)) {
      sheets.push_back(TWorkbookSheet{std::move(a), {}});
    } else if (tag == 'R' && !sheets.empty() && in.Text(a) && in.Text(b)) {
      sheets.back().Rows.emplace_back(std::move(a), std::move(b));
    } else if (tag == 'E' && in.Text(a) && in.Text(b)) {
      ok = a == "1";
      errorText = std::move(b);
      return true;
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

bool ReadXls(const std::string& file, const std::string& path, std::vector<TWorkbookSheet>& sheets,
             std::string& errorText, std::size_t maxRows);

// The reader program, beside the program that runs (or as a test set it).
std::string& XlsReaderProgramSetting() {
  // Empty until SetXlsReaderProgram is called; an empty value means the program is looked for
  // beside this one.
  static std::string program;
  return program;
}

// A set path wins. Otherwise the path under ExeDirectory(false) is used when it is executable,
// then the directory of the resolved /proc/self/exe, and when that cannot be resolved the first
// path is returned anyway.
std::string XlsReaderProgram() {
  const std::string& set = XlsReaderProgramSetting();
  if (!set.empty()) return set;
  // The writer is often started through a link in its channel directory:
  // then the reader lies beside the file the link names.
  const std::string besideStart = ExeDirectory(false) + kXlsReaderProgramName;
  if (::access(besideStart.c_str(), X_OK) == 0) return besideStart;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  return ec ? besideStart : (exe.parent_path() / kXlsReaderProgramName).string();
}

void SetXlsReaderProgram(const std::string& path) {
  XlsReaderProgramSetting() = path;
}

// Entry point of the child. Exit 2 means wrong usage and 3 that the records could not be written.
// A failed read still exits 0, because its failure travels in the E record. argv[3] only names the
// workbook in messages.
int RunXlsReader(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MEMORY-BYTES MAX-ROWS WORKBOOK.XLS\n", argc ? argv[0] : "");
    return 2;
  }
  // A MAX-ROWS that is not a number parses as 0, so the first row already ends the read.
  LimitOwnMemory(std::strtoull(argv[1], nullptr, 10));
  std::vector<TWorkbookSheet> read;
  std::string error;
  // The workbook is the writer's open file on standard input.
  const bool ok =
      ReadXls("/proc/self/fd/0", argv[3], read, error, std::strtoull(argv[2], nullptr, 10));
  return WriteAll(STDOUT_FILENO, TableRecords(read, ok, error)) ? 0 : 3;
}

bool ReadXlsWorkbookInChild(const std::string& path, std::vector<TWorkbookSheet>& sheets,
                            std::string& errorText, std::size_t maxRows) {
  // Opened here, so the child reads what this process may read, and the
  // very file this process chose.
  // Never waits on a FIFO put in the workbook's place.
  std::string whyNot;
  const int file = OpenRegularFile(DefaultFileSystem(), path, O_RDONLY, whyNot);
  if (file < 0) {
    // "it does not exist" is used only when errno is ENOENT and the open failed for a reason other
    // than a non-regular file.
    errorText = "The workbook " + path + " cannot be read (" +
                (whyNot != kNotRegularFileText && errno == ENOENT ? std::string("it does not exist")
                                                                  : whyNot) +
                ").";
    return false;
  }
  const TChildLimits limits;
  std::string output, childError;
  // The descriptor becomes the child's standard input; the memory limit goes both to
  // RunProgramInChild and, as an argument, to the child itself.
  const bool childOk = RunProgramInChild(
      {XlsReaderProgram(), std::to_string(limits.Memory), std::to_string(maxRows), path}, limits,
      output, childError, file);
  ::close(file);
  bool ok = false;
  std::string readError;
  // Success needs both a clean child run and a complete table ending in E; the read's own result
  // and message are then passed on. Sheets from a partial table can remain even on failure.
  const bool whole = TakeTableRecords(output, sheets, ok, readError);
  if (childOk && whole) {
    if (!ok) errorText = readError;
    return ok;
  }
  errorText = "The workbook " + path + " cannot be read: its reader " +
              (childOk ? std::string("handed back a damaged table") : childError) + ".";
  return false;
}

// The extension is compared upper-cased, so "b.xls" also goes to the child reader; any other
// extension is refused.
bool ReadWorkbook(const std::string& path, std::vector<TWorkbookSheet>& sheets,
                  std::string& errorText, std::size_t maxRows) {
  const std::string ext = Extension(path);
  if (ext == ".XLS") return ReadXlsWorkbookInChild(path, sheets, errorText, maxRows);
  if (ext == ".XLSX") return ReadXlsxWorkbook(path, sheets, errorText, maxRows);
  errorText = "The file " + path + " is no .XLS or .XLSX workbook.";
  return false;
}

// Reads in this process, with the file name also used in the messages.
bool ReadXlsWorkbook(const std::string& path, std::vector<TWorkbookSheet>& sheets,
                     std::string& errorText, std::size_t maxRows) {
  return ReadXls(path, path, sheets, errorText, maxRows);
}

// Reads the workbook at file, naming it path in the messages.
bool ReadXls(const std::string& file, const std::string& path, std::vector<TWorkbookSheet>& sheets,
             std::string& errorText, std::size_t maxRows) {
  const void* handle = nullptr;
  const int rc = freexl_open(file.c_str(), &handle);
  const auto closer = [](const void* h) {
    if (h) freexl_close(h);
  };
  // The guard closes the handle on every return below.
  std::unique_ptr<const void, decltype(closer)> guard(handle, closer);
  if (rc != FREEXL_OK) {
    errorText =
        "The workbook " + path + " cannot be read (" +
        (rc == FREEXL_FILE_NOT_FOUND ? std::string("it does not exist")
                                     : "no readable .XLS workbook, error " + std::to_string(rc)) +
        ").";
    return false;
  }
  unsigned int password = 0;
  if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK &&
      password == FREEXL_BIFF_OBFUSCATED) {
    errorText = "The workbook " + path + " is password-protected.";
    return false;
  }
  unsigned int count = 0;
  if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) {
    // libfreexl opens a workbook with a cell longer than about 16,000 characters (Excel allows
    // 32,767) but then cannot give its sheets.
    errorText = "The workbook " + path +
                " cannot be read: the .XLS library finds no sheets in it, as it does when a cell "
                "holds more than about 16,000 characters; saved as .XLSX it can be read.";
    return false;
  }
  std::size_t total = 0;
  // s stays within 0xFFFF so that it fits the unsigned short index.
  for (unsigned int s = 0; s < count && s <= 0xFFFF; ++s) {
    const auto idx = static_cast<unsigned short>(s);
    const char* name = nullptr;
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_get_worksheet_name(handle, idx, &name) != FREEXL_OK ||
        freexl_select_active_worksheet(handle, idx) != FREEXL_OK ||
        freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK) {
      errorText = "Sheet " + std::to_string(s + 1) + " of the workbook " + path + " is damaged.";
      return false;
    }
    TWorkbookSheet sheet;
    sheet.Name = name ? std::string(name) : std::string();
    for (unsigned int r = 0; r < rows; ++r) {
      // total counts over all sheets. With maxRows 100, a 60-row sheet and a 50-row sheet, the
      // second keeps 40 rows and false is returned.
      if (++total > maxRows) {
        sheets.push_back(std::move(sheet));
        errorText = "The workbook " + path + " has more than " + std::to_string(maxRows) +
                    " rows; the rest is not read.";
        return false;
      }
      // Only columns 0 and 1 are read; the second is empty for one-column sheets.
      sheet.Rows.emplace_back(XlsCellText(handle, r, 0),
                              cols > 1 ? XlsCellText(handle, r, 1) : std::string());
    }
    sheets.push_back(std::move(sheet));
  }
  return true;
}

bool ReadXlsxWorkbook(const std::string& path, std::vector<TWorkbookSheet>& sheets,
                      std::string& errorText, std::size_t maxRows) {
  ZipArchive zip;
  std::string why;
  if (!zip.Open(path, why)) {
    errorText = "The workbook " + path + " is " + why + ".";
    return false;
  }
  const auto fail = [&](const std::string& what) {
    errorText = "The workbook " + path + " cannot be read: " + what + ".";
    return false;
  };
  std::string data;
  pugi::xml_document workbook, rels;
  // A missing workbook.xml leaves why empty and gets the generic message.
  if (!zip.Read("xl/workbook.xml", data, why) || !ParseXml(workbook, data))
    return fail(why.empty() ? "no readable xl/workbook.xml" : why);
  std::map<std::string, std::string> targets;
  // A missing or unparsable relationships part leaves targets empty, so the first sheet then fails
  // with "has no part".
  if (zip.Read("xl/_rels/workbook.xml.rels", data, why) && ParseXml(rels, data))
    for (pugi::xml_node r : rels.document_element().children())
      targets[r.attribute("Id").value()] = r.attribute("Target").value();
  // Only a relationships part that exists but cannot be read stops here.
  if (!why.empty()) return fail(why);

  std::vector<std::string> shared;
  pugi::xml_document sst;
  // Shared strings are optional; without them each "s" cell reads as empty.
  if (zip.Read("xl/sharedStrings.xml", data, why)) {
    if (!ParseXml(sst, data)) return fail("xl/sharedStrings.xml is no XML");
    for (pugi::xml_node si : sst.document_element().children())
      if (LocalName(si) == "si") shared.push_back(StringItemText(si));
  }
  if (!why.empty()) return fail(why);
  // The part text and the parsed strings are freed before the sheets are read; shared keeps its
  // own copies.
  data.clear();
  sst.reset();

  std::size_t total = 0;
  const pugi::xml_node list = ChildLocal(workbook.document_element(), "sheets");
  for (pugi::xml_node s : list.children()) {
    if (LocalName(s) != "sheet") continue;
    std::string rid;
    for (pugi::xml_attribute a : s.attributes()) {
      const std::string_view n = a.name();
      // The id attribute is matched under any prefix ending in ":id"; when several match, the last
      // one wins.
      if (n == "r:id" || (n.size() > 3 && n.substr(n.size() - 3) == ":id")) rid = a.value();
    }
    const auto t = targets.find(rid);
    if (t == targets.end())
      return fail("sheet \"" + std::string(s.attribute("name").value()) + "\" has no part");
    pugi::xml_document part;
    if (!zip.Read(PartName(t->second), data, why) || !ParseXml(part, data))
      return fail(why.empty() ? "part " + t->second + " is unreadable" : why);
    TWorkbookSheet sheet;
    sheet.Name = s.attribute("name").value();
    const pugi::xml_node sheetData = ChildLocal(part.document_element(), "sheetData");
    for (pugi::xml_node row : sheetData.children()) {
      if (LocalName(row) != "row") continue;
      // Counted over all sheets, as for .XLS; the partial sheet is kept before failing.
      if (++total > maxRows) {
        sheets.push_back(std::move(sheet));
        return fail("more than " + std::to_string(maxRows) + " rows; the rest is not read");
      }
      std::pair<std::string, std::string> cells;
      int next = 0;  // cells without a reference follow the one before
      for (pugi::xml_node c : row.children()) {
        if (LocalName(c) != "c") continue;
        const char* ref = c.attribute("r").value();
        // A cell without a reference takes the column after the previous one. After r="B1", an
        // unreferenced cell is column 2 and is ignored. After an unreadable reference (-1), the
        // next such cell counts as column 0.
        const int col = *ref ? ColumnOf(ref) : next;
        next = col + 1;
        if (col == 0) cells.first = XlsxCellText(c, shared);
        // Only columns 0 and 1 are kept, and a later cell in the same column overwrites an earlier
        // one.
        if (col == 1) cells.second = XlsxCellText(c, shared);
      }
      sheet.Rows.push_back(std::move(cells));
    }
    sheets.push_back(std::move(sheet));
  }
  return true;
}

}  // namespace quorin
