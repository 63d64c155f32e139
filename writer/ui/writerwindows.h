// Hands the windows that other modules build to the main window's menus.
// User-interface thread only.
#pragma once

namespace quorin {

class TMainForm;

// After InstallWriterParts and before TMainForm::Start.
void InstallWriterWindows(TMainForm& form);

}  // namespace quorin
