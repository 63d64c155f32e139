// The message-box service with real windows. User-interface thread only.
#pragma once

#include "platform/messagebox.h"

class QWidget;

namespace quorin {

class TQtMessageBoxService : public TMessageBoxService {
 public:
  // parent may be null; boxes are then centred on the screen.
  explicit TQtMessageBoxService(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

  TMsgButton Show(TMsgKind kind, const std::string& caption, const std::string& text,
                  TMsgButtons buttons) override;
  bool AskPassword(const std::string& caption, const std::string& label,
                   std::string& text) override;

 private:
  QWidget* parent_;
};

}  // namespace quorin
