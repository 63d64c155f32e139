// How far a port got, kept across stops and restarts of the writer: one small
// text file per port in the channel directory, "PORT-<name>.STATE", replaced
// whole through a hidden temporary name and a rename, so a kill at any moment
// leaves the old state or the new one, never half of one.
//
// The file holds a first line naming the format, then "Key=Value" lines.
// Values are bytes: anything outside printable ASCII, "%" and "=" are
// written as "%XX", so a key or value may hold line ends, NULs, "=" or
// code-page text.
//
// A state that cannot be read as one of its port (cut short, a damaged line,
// values the port cannot use) is set aside under "<name>.DAMAGED" beside it,
// where no port reads it again, and the port goes on as without a state.
//
// Threads: a TPortState is used by one thread at a time (the port's worker);
// two ports never share a file.
#pragma once

#include <charconv>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quorin {

using TPortStateValues = std::map<std::string, std::string>;

// A kept value that is a whole number and nothing else (decimal unless base
// says otherwise).
template <class Int>
bool StateNumber(std::string_view text, Int& value, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && p == end;
}

// The state file's name for a port of that name (code-page text): the port
// name made plain, in UTF-8; a name that had to be changed for that gets a
// hash of the name as given, so two ports never share a file.
std::string PortStateFileName(std::string_view portName);
// True for names PortStateFileName makes (also for an empty port name) and
// for those of states set aside: never input of a port.
bool IsPortStateFileName(std::string_view name);

// A port's test of the values it keeps: true when every key it needs is
// there with a value it can use.
using TPortStateCheck = std::function<bool(const TPortStateValues&)>;

class TPortState {
 public:
  // dataDir ends in "/"; portType is the port's keyword (a state kept by a
  // port of another type under the same name is not taken).
  TPortState(std::string dataDir, std::string_view portName, std::string portType);
  // A state that another part of the writer keeps in the same way, in the
  // file at path. Its texts name it as what ("The mail counts") and say
  // goesOn of a state set aside ("the port starts as without a state").
  static TPortState InFile(std::string path, std::string type, std::string what,
                           std::string goesOn);

  const std::string& Path() const { return path_; }

  // The values kept, empty when there is no state file (a port that never
  // ran, or whose state was cleared). False with errorText for a file that
  // is there but cannot be read or is no state of this port's type; values
  // are then empty too.
  bool Load(TPortStateValues& values, std::string& errorText) const;
  // The values kept, as Load reads them and check accepts them. A state
  // that is no state of this port (cut short, damaged, of another type, or
  // refused by check) is set aside (SetAsidePath, replacing one set aside
  // before), and one that cannot be read at all stays; either way values
  // are empty, the port goes on as without a state, and note says why, also
  // in errorLogFile (unless empty) from where. Note is empty when all is well.
  // Check is asked also about a file without values.
  void Take(TPortStateValues& values, const TPortStateCheck& check, const std::string& errorLogFile,
            std::string_view where, std::string& note) const;
  std::string SetAsidePath() const;
  // Replaces the state file with these values. Durable: flushed to the disk
  // as well (a kill never needs that; a power cut does).
  bool Save(const TPortStateValues& values, std::string& errorText, bool durable = false) const;
  // Removes the state file; true when it is gone.
  bool Clear(std::string& errorText) const;

 private:
  TPortState() = default;

  std::string path_;
  std::string type_;
  std::string what_ = "The port state";
  std::string goesOn_ = "the port starts as without a state";
};

// The byte encoding of values, for tests and for values that are lists.
std::string EncodePortStateValue(std::string_view value);
bool DecodePortStateValue(std::string_view text, std::string& value);

}  // namespace quorin
