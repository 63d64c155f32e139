// Dial-up before sending: bringing a named network connection up and down
// and listing the known ones. The relay's only user of it is TRelayCore.
//
// Thread: the thread that runs the Qt event loop (the user-interface thread).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorin {

struct TDialEntry {
  std::string Name;
  std::string DeviceName;
  std::string DeviceType;
  std::string Status;  // empty while the entry is not connected
};

enum class TDialResult { Connected, Disconnected, Failed };

class Dialer {
 public:
  virtual ~Dialer() = default;
  // False, with the reason, when dial-up cannot be used on this machine.
  virtual bool Available(std::string& errorText) = 0;
  // A dial or hang-up is under way.
  virtual bool Busy() const = 0;
  // Start bringing the entry up or down; the end is reported by OnResult.
  virtual void Dial(const std::string& entry) = 0;
  virtual void Hangup(const std::string& entry) = 0;
  // Starts listing the known entries, connected ones with their device and
  // status, without waiting; the list comes through OnEntries. False when a
  // listing still runs.
  virtual bool ListEntries() = 0;

  // (result, entry, description)
  std::function<void(TDialResult, const std::string&, const std::string&)> OnResult;
  // (listed, entries, reason when not listed)
  std::function<void(bool, std::vector<TDialEntry>, const std::string&)> OnEntries;
};

// NetworkManager's command-line client "nmcli", found in PATH.
std::unique_ptr<Dialer> MakeNmcliDialer();

}  // namespace quorin
