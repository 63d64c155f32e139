/*
 * Keeps the writer's ports and their configuration lists side by side, index for index, between
 * the user-interface thread that edits them and the pump thread that polls, writes and closes
 * them. Adding, loading and rebuilding go through AddChannelLocked, AddChannelKeeping and
 * ReplaceChannelLocked. Each of these gives the list a unique name with MakeUniqueNameLocked
 * before CreateChannel builds the port. Removing or replacing a port takes it out of both lists
 * under QueueLock inside Lock, then waits in WaitUntilNotSending for a send pass still writing to
 * it, and only then closes it. Output goes through each port's OutQueue: QueueWrite appends from
 * any thread, and SendQueued drains it on the pump thread via SendChannelQueue.
 */
#include "writer/ports/serimanager.h"

#include <exception>
#include <stdexcept>

#include "common/text.h"
#include "common/xmldoc.h"

namespace quorin {

namespace {

// Closes port without letting an exception escape, so a removal, clear or close-all goes on to the
// next port; the failure shows as the port's status instead.
void CloseGuarded(TSerI& port) {
  try {
    port.Close();
  } catch (const std::exception& e) {
    port.SetStatus(std::string("Close failed: ") + e.what());
  } catch (...) {
    port.SetStatus("Close failed");
  }
}

// Runs step for every port. A port that throws does not cost the ports after
// it their turn; its first exception is raised again once all had theirs.
template <class Step>
void EveryPort(const std::vector<std::unique_ptr<TSerI>>& ports, Step step) {
  std::exception_ptr first;
  for (const auto& port : ports) {
    try {
      step(*port);
    } catch (...) {
      // Only the first exception is kept; later ones are dropped, so a pass where three ports
      // throw rethrows the first one's.
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// The message names the index asked for: Channels(5) on three ports throws "List index out of
// bounds (5)".
std::out_of_range OutOfRange(int32_t n) {
  return std::out_of_range("List index out of bounds (" + std::to_string(n) + ")");
}

}  // namespace

TSerIManager::TSerIManager(TPortContext context) : context_(std::move(context)) {}

// Clear waits for any send pass on each port before closing it, so no port is freed in the middle
// of a write.
TSerIManager::~TSerIManager() {
  Clear();
}

// Takes only QueueLock, so it does not wait for a pump pass that holds Lock.
int32_t TSerIManager::Count() const {
  TMutexLock q(queueLock_);
  return static_cast<int32_t>(channels_.size());
}

// The holder takes over the lock taken here.
TLockedRef<const TConfigList> TSerIManager::Configs(int32_t n) const NO_THREAD_SAFETY_ANALYSIS {
  // Lock stays taken on success: TLockedRef adopts it, so entry n stays in place until the
  // returned holder is destroyed. On a bad index no holder exists, so it is released before the
  // throw.
  lock_.lock();
  if (n < 0 || static_cast<std::size_t>(n) >= configs_.size()) {
    lock_.unlock();
    throw OutOfRange(n);
  }
  return TLockedRef<const TConfigList>(lock_, &configs_[static_cast<std::size_t>(n)]);
}

TLockedRef<TSerI> TSerIManager::Channels(int32_t n) const NO_THREAD_SAFETY_ANALYSIS {
  lock_.lock();
  if (n < 0 || static_cast<std::size_t>(n) >= channels_.size()) {
    lock_.unlock();
    throw OutOfRange(n);
  }
  return TLockedRef<TSerI>(lock_, channels_[static_cast<std::size_t>(n)].get());
}

void TSerIManager::ForEachChannel(const std::function<void(TSerI&)>& visit) const {
  TMutexLock lock(lock_);
  for (const std::unique_ptr<TSerI>& port : Ports()) visit(*port);
}

// Both lists grow together under QueueLock, keeping config i beside port i; the caller already
// holds Lock, so the lists change only under both locks.
void TSerIManager::Append(TConfigList config, std::unique_ptr<TSerI> port) {
  TMutexLock q(queueLock_);
  configs_.push_back(std::move(config));
  channels_.push_back(std::move(port));
}

bool TSerIManager::AddChannel(const TConfigList& config, std::string& errorText) {
  TMutexLock lock(lock_);
  return AddChannelLocked(config, errorText);
}

bool TSerIManager::AddChannelLocked(const TConfigList& config, std::string& errorText) {
  // A short list adds no port and leaves both lists unchanged.
  if (config.size() < kMinConfigLines) {
    errorText = kTooFewLinesText;
    return false;
  }
  // An empty type line adds nothing and reports success only if errorText came in empty.
  if (config[0].empty()) return errorText.empty();
  TConfigList copy = config;
  MakeUniqueNameLocked(copy, -1);
  std::unique_ptr<TSerI> port;
  // Whatever CreateChannel leaves in port is appended even when it sets errorText; the result only
  // tells whether errorText is empty.
  CreateChannel(copy, port, errorText, context_);
  Append(std::move(copy), std::move(port));
  return errorText.empty();
}

void TSerIManager::AddChannelHeld(const TConfigList& config, const std::string& reason) {
  TMutexLock lock(lock_);
  TConfigList copy = config;
  MakeUniqueNameLocked(copy, -1);
  auto port = std::make_unique<TSerIUnavailable>(context_, reason, false);
  port->SetSerIName(ConfigLine(copy, 2));
  Append(std::move(copy), std::move(port));
}

bool TSerIManager::AddChannelKeeping(const TConfigList& config, std::string& errorText) {
  // A list that is long enough goes the normal way; only a short one is wrapped in a
  // TSerIUnavailable so that it is still saved.
  if (config.size() >= kMinConfigLines) return AddChannelLocked(config, errorText);
  auto port = std::make_unique<TSerIUnavailable>(context_, std::string(kTooFewLinesText));
  port->SetSerIName(ConfigLine(config, 2));
  // The short list is appended as it is, without MakeUniqueNameLocked.
  Append(config, std::move(port));
  errorText = kTooFewLinesText;
  return false;
}

void TSerIManager::RemoveChannel(int32_t n) {
  TMutexLock lock(lock_);
  std::unique_ptr<TSerI> port;
  {
    TMutexLock q(queueLock_);
    // An index outside the list is ignored.
    if (n < 0 || static_cast<std::size_t>(n) >= channels_.size()) return;
    // The port is moved out before its slot is erased, so it outlives the slot; both lists lose
    // entry n together.
    port = std::move(channels_[static_cast<std::size_t>(n)]);
    channels_.erase(channels_.begin() + n);
    configs_.erase(configs_.begin() + n);
  }
  // QueueLock is released before this wait. SendChannelQueue takes QueueLock, so holding it here
  // could keep the send pass from ever clearing its mark.
  WaitUntilNotSending(port.get());
  CloseGuarded(*port);
}

void TSerIManager::Clear() {
  TMutexLock lock(lock_);
  ClearLocked();
}

void TSerIManager::ClearLocked() {
  std::vector<std::unique_ptr<TSerI>> ports;
  {
    TMutexLock q(queueLock_);
    // The swap empties channels_ at once, so later passes find no ports while the old ones are
    // waited for and closed outside QueueLock.
    ports.swap(channels_);
    configs_.clear();
  }
  for (auto& port : ports) {
    WaitUntilNotSending(port.get());
    CloseGuarded(*port);
  }
}

void TSerIManager::MakeUniqueName(TConfigList& config, int32_t except) const {
  TMutexLock lock(lock_);
  MakeUniqueNameLocked(config, except);
}

void TSerIManager::MakeUniqueNameLocked(TConfigList& config, int32_t except) const {
  // A list without a name line is left as it is.
  if (config.size() < 2) return;
  const std::string base = config[1];
  std::string candidate = base;
  const auto& ports = Ports();
  const auto taken = [&](const std::string& name) {
    // Names are compared with each port's SerIName, not with the lists; except lets a port being
    // rebuilt keep its own name.
    for (std::size_t i = 0; i < ports.size(); ++i)
      if (static_cast<int32_t>(i) != except && SameTextNoCase(ports[i]->SerIName(), name))
        return true;
    return false;
  };
  // With ports named "Serial" and "serial2" and base "Serial", both "Serial" and "Serial2" count
  // as taken (case is ignored), so the line becomes "Serial3"; numbering starts at 2.
  for (int k = 2; taken(candidate); ++k) candidate = base + std::to_string(k);
  config[1] = candidate;
}

void TSerIManager::BackupConfigs() {
  TMutexLock lock(lock_);
  editCopies_ = Lists();
}

void TSerIManager::RestoreConfigs(std::string& errorText) {
  TMutexLock lock(lock_);
  ClearLocked();
  // The copies are moved out and the member cleared first, so a second restore without a new
  // backup leaves no ports.
  const std::vector<TConfigList> copies = std::move(editCopies_);
  editCopies_.clear();
  for (const TConfigList& config : copies) AddChannelKeeping(config, errorText);
}

bool TSerIManager::ApplyChannelEdit(int32_t n, const TConfigList& config, std::string& errorText) {
  TMutexLock lock(lock_);
  // An index outside the list counts as nothing to do and returns true.
  if (n < 0 || n >= Count()) return true;
  // An unchanged list keeps the running port instead of rebuilding it.
  if (Lists()[static_cast<std::size_t>(n)] == config) return true;
  return ReplaceChannelLocked(n, config, errorText);
}

bool TSerIManager::RebuildChannel(int32_t n, std::string& errorText) {
  TMutexLock lock(lock_);
  if (n < 0 || n >= Count()) return true;
  return ReplaceChannelLocked(n, Lists()[static_cast<std::size_t>(n)], errorText);
}

bool TSerIManager::ReplaceChannelLocked(int32_t n, TConfigList config, std::string& errorText) {
  if (config.size() < kMinConfigLines) {
    errorText = kTooFewLinesText;
    return false;
  }
  // Passing n keeps the port being replaced from making its own name look taken.
  MakeUniqueNameLocked(config, n);
  std::unique_ptr<TSerI> port;
  // The new port is built before QueueLock is taken, so building it never holds up QueueWrite or
  // the send pass.
  CreateChannel(config, port, errorText, context_);
  std::unique_ptr<TSerI> old;
  {
    TMutexLock q(queueLock_);
    // Port and list at n are exchanged in one step under QueueLock, so the two lists never
    // disagree at that index.
    old = std::move(channels_[static_cast<std::size_t>(n)]);
    channels_[static_cast<std::size_t>(n)] = std::move(port);
    configs_[static_cast<std::size_t>(n)] = std::move(config);
  }
  WaitUntilNotSending(old.get());
  CloseGuarded(*old);
  return errorText.empty();
}

void TSerIManager::Renumber() {
  TMutexLock lock(lock_);
  const auto& ports = Ports();
  for (std::size_t i = 0; i < ports.size(); ++i) ports[i]->SetSerINo(static_cast<int32_t>(i));
}

void TSerIManager::SetLineHandler(const TOnSerNewLineStr& handler) {
  TMutexLock lock(lock_);
  for (const auto& port : Ports()) port->OnLineStr = handler;
}

void TSerIManager::SetLinesHandler(const TOnSerNewLines& handler) {
  TMutexLock lock(lock_);
  for (const auto& port : Ports()) port->OnLines = handler;
}

void TSerIManager::ConnectUnconnected(const TOnSerNewLineStr& line, const TOnSerNewLines& lines) {
  TMutexLock lock(lock_);
  for (const auto& port : Ports()) {
    // A port with either event set is skipped entirely, so a port that has only OnLines keeps an
    // empty OnLineStr.
    if (port->OnLineStr || port->OnLines) continue;
    port->OnLineStr = line;
    port->OnLines = lines;
  }
}

bool TSerIManager::OpenAll(std::string& errorText) {
  TMutexLock lock(lock_);
  for (const auto& port : Ports()) {
    if (port->IsOpen()) continue;
    try {
      // An exception becomes the port's status so the other ports still open; the result reflects
      // only errorText, so a throw alone still returns true.
      port->Open(errorText);
    } catch (const std::exception& e) {
      port->SetStatus(std::string("Open failed: ") + e.what());
    } catch (...) {
      port->SetStatus("Open failed");
    }
  }
  return errorText.empty();
}

void TSerIManager::CloseAll() {
  TMutexLock lock(lock_);
  for (const auto& port : Ports()) CloseGuarded(*port);
}

int32_t TSerIManager::OpenCount() const {
  TMutexLock q(queueLock_);
  int32_t n = 0;
  for (const auto& port : channels_)
    if (port->IsOpen()) ++n;
  return n;
}

void TSerIManager::SaveToXml(pugi::xml_node node) const {
  // Only the lists are read, so a pump pass in progress need not end first.
  TMutexLock q(queueLock_);
  xml::RemoveChildren(node);
  xml::AddText(node, "Format", "2");
  int32_t number = 0;
  const auto addPort = [&](const TConfigList& config) {
    std::string portName("Serial");
    portName += std::to_string(++number);
    pugi::xml_node port = node.append_child(portName.c_str());
    for (std::size_t j = 0; j < config.size(); ++j) {
      std::string lineName("V");
      lineName += std::to_string(j + 1);
      xml::AddText(port, lineName, config[j]);
    }
  };
  std::size_t ignored = 0;
  // The loop runs one step past the last list so that ignored lists stored after the last port are
  // written too. With ignoredConfigs_ {(0,A),(2,B)} and configs_ {P,Q}: i=0 writes A then P, i=1
  // writes Q, i=2 writes B, giving Serial1 to Serial4 as A, P, Q, B.
  for (std::size_t i = 0; i <= configs_.size(); ++i) {
    for (; ignored < ignoredConfigs_.size() &&
           (ignoredConfigs_[ignored].first <= i || i == configs_.size());
         ++ignored)
      addPort(ignoredConfigs_[ignored].second);
    if (i < configs_.size()) addPort(configs_[i]);
  }
}

bool TSerIManager::LoadFromXml(pugi::xml_node node, std::string& errorText) {
  TMutexLock lock(lock_);
  // The format is read before the clear; any other value, a missing element included, means the
  // older layout.
  const bool current = xml::ReadText(node, "Format", "") == "2";
  ClearLocked();
  {
    TMutexLock q(queueLock_);
    ignoredConfigs_.clear();
  }
  std::string messages;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    // Any element other than Format is taken as a port, whatever its name.
    if (child.type() != pugi::node_element || xml::SameName(child.name(), "FORMAT")) continue;
    TConfigList config;
    for (pugi::xml_node v = child.first_child(); v; v = v.next_sibling())
      if (v.type() == pugi::node_element) config.push_back(xml::NodeText(v));
    // The older format lacked lines 3 to 5: no time-out, no options, default
    // end-of-line codes.
    if (!current) config.insert(config.begin() + std::min<std::size_t>(2, config.size()), 3, "");
    // The index stored is the number of ports loaded so far, so SaveToXml writes the list back
    // where it stood.
    if (config.size() >= kMinConfigLines && config[0].empty()) {
      TMutexLock q(queueLock_);
      ignoredConfigs_.emplace_back(configs_.size(), std::move(config));
      continue;
    }
    std::string error;
    // A failing list is still kept; the messages are joined with a blank line between them.
    if (!AddChannelKeeping(config, error)) {
      if (!messages.empty()) messages += "\r\n\r\n";
      messages += error;
    }
  }
  if (messages.empty()) return true;
  errorText = messages;
  return false;
}

bool TSerIManager::AddDefaultSerial(std::string& errorText) {
  return AddChannel({"SERIAL", "Serial", "60", "", "", "1", "9600", "None", "8", "1", "Disabled",
                     "Disabled", "Enabled", "Disabled", "Enabled", ""},
                    errorText);
}

bool TSerIManager::QueueWrite(std::string_view text, int32_t channel) {
  if (text.empty()) return false;
  TMutexLock q(queueLock_);
  if (channel < 0 || static_cast<std::size_t>(channel) >= channels_.size()) return false;
  auto& queue = channels_[static_cast<std::size_t>(channel)]->OutQueue;
  if (queue.size() >= kMaxQueuedWrites) return false;
  queue.emplace_back(text);
  return true;
}

std::size_t TSerIManager::QueuedCount(int32_t channel) const {
  TMutexLock q(queueLock_);
  if (channel < 0 || static_cast<std::size_t>(channel) >= channels_.size()) return 0;
  return channels_[static_cast<std::size_t>(channel)]->OutQueue.size();
}

void TSerIManager::PollAll() {
  TMutexLock lock(lock_);
  // Lock is held across the whole pass, so no port can be removed between two Poll calls.
  EveryPort(Ports(), [](TSerI& port) { port.Poll(); });
}

void TSerIManager::CheckRxTimeouts() {
  TMutexLock lock(lock_);
  EveryPort(Ports(), [](TSerI& port) { port.CheckRxTimeout(); });
}

void TSerIManager::SendQueued() {
  // Lock is held only to pick the next port and mark it in use; the writes
  // run without it, so a device that holds output back does not block the
  // user-interface thread's calls. A port added or removed meanwhile may
  // shift the indexes: a port then misses this pass or has two, and its
  // queue is offered again in the next.
  std::exception_ptr first;
  for (std::size_t i = 0;; ++i) {
    TSerI* port;
    {
      TMutexLock lock(lock_);
      if (i >= Ports().size()) break;
      port = Ports()[i].get();
      // The mark is set while Lock is still held, so a removal that takes Lock afterwards sees it
      // and waits.
      TMutexLock s(sendingLock_);
      sending_ = port;
    }
    try {
      SendChannelQueue(*port);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
    {
      TMutexLock s(sendingLock_);
      sending_ = nullptr;
    }
    // The notify comes after the mark is cleared, so a removal woken in WaitUntilNotSending finds
    // sending_ changed.
    sendingDone_.notify_all();
  }
  if (first) std::rethrow_exception(first);
}

void TSerIManager::WaitUntilNotSending(const TSerI* port) {
  TMutexLock s(sendingLock_);
  while (sending_ == port) sendingDone_.wait(sendingLock_);
}

void TSerIManager::SendChannelQueue(TSerI& port) {
  // Every entry present at the start is offered once, oldest first. The
  // write runs outside QueueLock, so producers never wait for a device;
  // only this pass removes entries, so the index stays valid.
  std::size_t pending;
  {
    TMutexLock q(queueLock_);
    // Only entries queued at this point are offered; text queued during the pass waits for the
    // next pass.
    pending = port.OutQueue.size();
  }
  std::size_t at = 0;
  for (std::size_t k = 0; k < pending; ++k) {
    std::string entry;
    {
      TMutexLock q(queueLock_);
      // A queue shorter than expected ends the pass early.
      if (at >= port.OutQueue.size()) break;
      // The entry is copied so the write can run after QueueLock is released.
      entry = port.OutQueue[at];
    }
    const bool sent = port.WriteData(entry.data(), static_cast<int32_t>(entry.size()));
    TMutexLock q(queueLock_);
    // A sent entry is erased, so the next one moves to at, while a refused one stays and at steps
    // past it. For queue {A,B,C} with B refused: A is erased, B stays and at becomes 1, C is
    // erased, leaving {B}.
    if (sent)
      port.OutQueue.erase(port.OutQueue.begin() + static_cast<std::ptrdiff_t>(at));
    else
      ++at;
  }
}

}  // namespace quorin
