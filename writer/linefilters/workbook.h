// Reads the first two columns of every sheet of a spreadsheet workbook:
// ".XLS" (the binary BIFF format) through libfreexl, ".XLSX" (Office Open
// XML) through libzip and pugixml. Texts come back as the workbook holds
// them, in UTF-8 (which may hold what Windows-1252 cannot); numbers as
// their shortest decimal text.
//
// Thread: any; each call works on its own handles.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorin {

struct TWorkbookSheet {
  std::string Name;
  // Columns A and B of every row in use, in row order.
  std::vector<std::pair<std::string, std::string>> Rows;
};

// At most this many rows are read from one workbook, whatever its size.
inline constexpr std::size_t kMaxWorkbookRows = 200000;

// Chooses the reader by the file's extension (".XLS" or ".XLSX", any
// case). False, with the reason, when the file could not be read whole
// (also when it holds more than maxRows rows); the sheets and rows read
// until then stay in sheets. An ".XLS" workbook is read by
// ReadXlsWorkbookInChild.
bool ReadWorkbook(const std::string& path, std::vector<TWorkbookSheet>& sheets,
                  std::string& errorText, std::size_t maxRows = kMaxWorkbookRows);
// Reads an .XLS workbook in this process. The library behind it faults on
// some crafted files: use it through ReadXlsWorkbookInChild.
bool ReadXlsWorkbook(const std::string& path, std::vector<TWorkbookSheet>& sheets,
                     std::string& errorText, std::size_t maxRows = kMaxWorkbookRows);
// ReadXlsWorkbook in a short-lived child process, the reader program
// (XlsReaderProgram), with bounded memory and time (TChildLimits'
// defaults); the table comes back through a pipe, so whatever the library
// does with the file, this process is not harmed. A child that fails leaves
// the sheets it handed back whole.
bool ReadXlsWorkbookInChild(const std::string& path, std::vector<TWorkbookSheet>& sheets,
                            std::string& errorText, std::size_t maxRows = kMaxWorkbookRows);
// The reader program lies beside the program that runs, or beside the file
// a link to it names, under this name.
inline constexpr const char* kXlsReaderProgramName = "quorxls";
std::string XlsReaderProgram();
// For programs that do not lie beside it (tests).
void SetXlsReaderProgram(const std::string& path);
// The reader program's main: MEMORY-BYTES MAX-ROWS WORKBOOK.XLS; writes the
// table to its standard output for ReadXlsWorkbookInChild.
int RunXlsReader(int argc, char** argv);
bool ReadXlsxWorkbook(const std::string& path, std::vector<TWorkbookSheet>& sheets,
                      std::string& errorText, std::size_t maxRows = kMaxWorkbookRows);

}  // namespace quorin
