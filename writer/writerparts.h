// Puts the parts that other modules build (ports and pump, filter groups,
// scheduler and HTTP poster, hard copy, data-file dialog) into the writer.
// Whatever is not built yet keeps the core's do-nothing default.
#pragma once

namespace quorin {

class TWriterCore;

void InstallWriterParts(TWriterCore& core);

}  // namespace quorin
