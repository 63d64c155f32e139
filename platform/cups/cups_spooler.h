// The raw printer routines on CUPS. The server is found the usual CUPS way
// (CUPS_SERVER, then the client configuration).
#pragma once

#include <chrono>
#include <memory>

#include "platform/rawprinter.h"

namespace quorin {

// Every exchange with the server gives up after timeout, so a server that
// does not answer cannot hold its caller for long.
std::unique_ptr<TRawPrinterSpooler> NewCupsSpooler(
    std::chrono::milliseconds timeout = std::chrono::seconds(1));

}  // namespace quorin
