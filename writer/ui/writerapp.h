// The writer's application object: every exception that would reach the
// event loop goes to one handler instead. User-interface thread only.
#pragma once

#include "common/ui/quorinapp.h"

namespace quorin {

class TWriterApplication : public TQuorinApplication {
 public:
  using TQuorinApplication::TQuorinApplication;
};

}  // namespace quorin
