// The name of the channel's settings document and of its root element, for
// everything that reads or writes it (settings, store, reader), and of the
// writer's error log beside it.
#pragma once

namespace quorin {

inline constexpr char kSettingsFileName[] = "QUORIN.XML";
inline constexpr char kSettingsRootName[] = "QuorinRoot";
inline constexpr const char* kErrorLogFileName = "WRIERROR.TXT";

}  // namespace quorin
