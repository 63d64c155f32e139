// The top-level windows of an X11 display, read over libxcb. Each lookup
// opens its own connection, so it works from any thread and follows a
// display that went away or came back.
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/text.h"
#include "platform/windowlister.h"

namespace quorin {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A display that stops answering costs a lookup no more than this.
constexpr auto kLookupTimeout = std::chrono::milliseconds(1000);
// Window managers wrap a program's window in frames; this many levels are searched.
constexpr int kMaxFrameDepth = 3;
// Of a title, this many 32-bit units (4 KiB) are read: far beyond what is compared.
constexpr uint32_t kTitleUnits = 1024;

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

class Connection {
 public:
  explicit Connection(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)),
        deadline_(SteadyClock::now() + kLookupTimeout) {}
  ~Connection() { xcb_disconnect(connection_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Usable() const { return !expired_ && xcb_connection_has_error(connection_) == 0; }
  xcb_connection_t* get() const { return connection_; }

  // The reply to a request sent before, waiting no later than the deadline;
  // null on an error reply, a broken connection or a timeout.
  template <class T>
  Reply<T> Take(unsigned int sequence) {
    if (!flushed_) {
      flushed_ = true;
      if (xcb_flush(connection_) <= 0) return nullptr;
    }
    while (Usable()) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (xcb_poll_for_reply(connection_, sequence, &reply, &error)) {
        std::free(error);
        return Reply<T>(static_cast<T*>(reply));
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline_ - SteadyClock::now());
      if (left.count() <= 0) {
        expired_ = true;
        break;
      }
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left.count()));
    }
    return nullptr;
  }

  // Requests queue up until the next Take, so a batch costs one round trip.
  void Sent() { flushed_ = false; }

 private:
  xcb_connection_t* const connection_;
  const SteadyClock::time_point deadline_;
  bool flushed_ = true;
  bool expired_ = false;
};

struct Atoms {
  xcb_atom_t netWmName = XCB_ATOM_NONE;
  xcb_atom_t utf8String = XCB_ATOM_NONE;
  xcb_atom_t wmState = XCB_ATOM_NONE;
};

// Only atoms that exist already: a lookup leaves the display as it was, and
// a missing atom means that no window carries it.
Atoms ReadAtoms(Connection& c) {
  const char* names[] = {"_NET_WM_NAME", "UTF8_STRING", "WM_STATE"};
  xcb_intern_atom_cookie_t cookies[3];
  for (int i = 0; i < 3; ++i)
    cookies[i] =
        xcb_intern_atom(c.get(), 1, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
  c.Sent();
  xcb_atom_t values[3] = {XCB_ATOM_NONE, XCB_ATOM_NONE, XCB_ATOM_NONE};
  for (int i = 0; i < 3; ++i)
    if (auto reply = c.Take<xcb_intern_atom_reply_t>(cookies[i].sequence)) values[i] = reply->atom;
  return Atoms{values[0], values[1], values[2]};
}

std::string_view PropertyBytes(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

// WM_NAME is Latin-1 (STRING); compound text starts out as Latin-1 too.
std::string Latin1ToCp1252(std::string_view text) {
  std::string result(text.size(), '\0');
  std::transform(text.begin(), text.end(), result.begin(), [](char c) {
    return static_cast<char>(UnicodeToCp1252(static_cast<unsigned char>(c)));
  });
  return result;
}

struct WindowFacts {
  bool named = false;
  bool managed = false;  // the window manager marked it as a program's window
  TopLevelWindow window;
};

struct PropertyCookies {
  xcb_get_property_cookie_t netWmName{}, wmName{}, transientFor{}, wmState{};
};

std::vector<WindowFacts> ReadFacts(Connection& c, const Atoms& atoms,
                                   const std::vector<xcb_window_t>& windows,
                                   const std::vector<xcb_window_t>& roots) {
  std::vector<PropertyCookies> cookies(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const xcb_window_t w = windows[i];
    if (atoms.netWmName != XCB_ATOM_NONE)
      cookies[i].netWmName = xcb_get_property(c.get(), 0, w, atoms.netWmName,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, kTitleUnits);
    cookies[i].wmName = xcb_get_property(c.get(), 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY,
                                         0, kTitleUnits);
    cookies[i].transientFor =
        xcb_get_property(c.get(), 0, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
    if (atoms.wmState != XCB_ATOM_NONE)
      cookies[i].wmState =
          xcb_get_property(c.get(), 0, w, atoms.wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
  }
  c.Sent();
  std::vector<WindowFacts> facts(windows.size());
  for (std::size_t i = 0; i < windows.size() && c.Usable(); ++i) {
    WindowFacts& f = facts[i];
    f.window.id = windows[i];
    Reply<xcb_get_property_reply_t> netWmName, wmName, transientFor, wmState;
    if (cookies[i].netWmName.sequence)
      netWmName = c.Take<xcb_get_property_reply_t>(cookies[i].netWmName.sequence);
    wmName = c.Take<xcb_get_property_reply_t>(cookies[i].wmName.sequence);
    transientFor = c.Take<xcb_get_property_reply_t>(cookies[i].transientFor.sequence);
    if (cookies[i].wmState.sequence)
      wmState = c.Take<xcb_get_property_reply_t>(cookies[i].wmState.sequence);

    if (netWmName && netWmName->type == atoms.utf8String && netWmName->format == 8) {
      f.named = true;
      f.window.title = Utf8ToCp1252(PropertyBytes(netWmName.get()));
    } else if (wmName && wmName->type != XCB_ATOM_NONE && wmName->format == 8) {
      f.named = true;
      f.window.title = wmName->type == atoms.utf8String
                           ? Utf8ToCp1252(PropertyBytes(wmName.get()))
                           : Latin1ToCp1252(PropertyBytes(wmName.get()));
    }
    // Transient for nothing or for the root window means transient for the
    // program's group of windows: no one window owns it then.
    if (transientFor && transientFor->type == XCB_ATOM_WINDOW && transientFor->format == 32 &&
        xcb_get_property_value_length(transientFor.get()) >= 4) {
      xcb_window_t owner;
      std::memcpy(&owner, xcb_get_property_value(transientFor.get()), sizeof owner);
      f.window.owned =
          owner != XCB_WINDOW_NONE && std::find(roots.begin(), roots.end(), owner) == roots.end();
    }
    f.managed = wmState && wmState->type != XCB_ATOM_NONE;
  }
  return facts;
}

// The children of each window, bottom of the stack first, as one batch.
std::vector<std::vector<xcb_window_t>> ReadChildren(Connection& c,
                                                    const std::vector<xcb_window_t>& windows) {
  std::vector<xcb_query_tree_cookie_t> cookies;
  cookies.reserve(windows.size());
  for (const xcb_window_t w : windows) cookies.push_back(xcb_query_tree(c.get(), w));
  c.Sent();
  std::vector<std::vector<xcb_window_t>> children(windows.size());
  for (std::size_t i = 0; i < windows.size() && c.Usable(); ++i) {
    if (auto reply = c.Take<xcb_query_tree_reply_t>(cookies[i].sequence)) {
      const xcb_window_t* first = xcb_query_tree_children(reply.get());
      children[i].assign(first, first + xcb_query_tree_children_length(reply.get()));
    }
  }
  return children;
}

class X11WindowLister : public WindowLister {
 public:
  explicit X11WindowLister(std::string display) : display_(std::move(display)) {}

  std::vector<TopLevelWindow> TopLevelWindows() override {
    if (display_.empty()) return {};
    Connection c(display_);
    if (!c.Usable()) return {};
    const Atoms atoms = ReadAtoms(c);
    std::vector<xcb_window_t> roots;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get())); it.rem; xcb_screen_next(&it))
      roots.push_back(it.data->root);

    // Each child of a root window is a slot; under a window manager it is
    // a frame, and the program's own window (marked with WM_STATE) sits
    // somewhere inside it and stands in for it.
    struct Candidate {
      xcb_window_t window;
      std::size_t slot;
    };
    std::vector<Candidate> candidates;
    for (const auto& children : ReadChildren(c, roots))
      for (const xcb_window_t w : children) candidates.push_back({w, candidates.size()});
    std::vector<std::optional<TopLevelWindow>> slots(candidates.size());

    for (int depth = 0; !candidates.empty() && c.Usable(); ++depth) {
      std::vector<xcb_window_t> windows;
      for (const Candidate& cand : candidates) windows.push_back(cand.window);
      std::vector<WindowFacts> facts = ReadFacts(c, atoms, windows, roots);
      std::vector<Candidate> unresolved;
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::optional<TopLevelWindow>& slot = slots[candidates[i].slot];
        if (slot) continue;
        if (facts[i].managed || (depth == 0 && (facts[i].named || facts[i].window.owned)))
          slot = std::move(facts[i].window);
        else
          unresolved.push_back(candidates[i]);
      }
      candidates.clear();
      if (depth == kMaxFrameDepth) break;
      std::erase_if(unresolved,
                    [&](const Candidate& cand) { return slots[cand.slot].has_value(); });
      windows.clear();
      for (const Candidate& cand : unresolved) windows.push_back(cand.window);
      const auto children = ReadChildren(c, windows);
      for (std::size_t i = 0; i < unresolved.size(); ++i)
        for (const xcb_window_t w : children[i]) candidates.push_back({w, unresolved[i].slot});
    }

    std::vector<TopLevelWindow> result;
    for (auto& slot : slots)
      if (slot) result.push_back(std::move(*slot));
    return result;
  }

 private:
  const std::string display_;
};

}  // namespace

std::unique_ptr<WindowLister> MakeX11WindowLister(std::string displayName) {
  return std::make_unique<X11WindowLister>(std::move(displayName));
}

std::unique_ptr<WindowLister> MakeDisplayWindowLister() {
  const char* display = std::getenv("DISPLAY");
  return MakeX11WindowLister(display ? display : "");
}

}  // namespace quorin
