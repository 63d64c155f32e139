// quorxls: reads one .XLS workbook for the writer in a process of its own,
// so that a fault of the library on a crafted file ends only this process.
#include "writer/linefilters/workbook.h"

int main(int argc, char** argv) {
  return quorin::RunXlsReader(argc, argv);
}
