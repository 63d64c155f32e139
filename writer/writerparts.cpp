#include "writer/writerparts.h"

#include "writer/writercore.h"

namespace quorin {

void InstallWriterParts(TWriterCore&) {}

}  // namespace quorin
