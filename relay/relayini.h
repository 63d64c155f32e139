// QUORMAIL.INI: section [General] with PhoneBookEntry and RASTimeout,
// names matched ignoring case. Junk lines are ignored.
//
// Thread: any; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorin {

struct TRelayIni {
  std::string PhoneBookEntry;
  int32_t RasTimeout = 15;
};

TRelayIni ParseRelayIni(std::string_view text);

}  // namespace quorin
