#include "writer/ports/serithreaded.h"

namespace quorin {

bool TSerIThreaded::DoOpen(std::string&) {
  if (worker_) return true;
  std::unique_ptr<TBaseThread> worker = MakeWorker();
  if (!worker) return true;
  // Open and status first: the worker may set its own status at once.
  SetIsOpen(true);
  SetStatus(OpenedStatus());
  worker_ = std::move(worker);
  worker_->Start();
  return true;
}

void TSerIThreaded::Close() {
  const std::string status = ClosedStatus();
  worker_.reset();
  SetIsOpen(false);
  SetStatus(status);
}

}  // namespace quorin
