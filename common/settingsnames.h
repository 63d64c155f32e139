// The name of the channel's settings document and of its root element, for
// everything that reads or writes it (settings, store, reader).
#pragma once

namespace quorin {

inline constexpr char kSettingsFileName[] = "QUORIN.XML";
inline constexpr char kSettingsRootName[] = "QuorinRoot";

}  // namespace quorin
