// close-window [--wait] TEXT [SECONDS]: closes the main window (a top-level
// window, not a dialog or a pick-list) whose title holds TEXT the way a window manager's close box
// does, with a WM_DELETE_WINDOW message, once the window shows (waiting up to SECONDS, 20 by
// default), then waits up to SECONDS again for the window to go: the program took the close. With
// --wait, only waits for the window to show. Prints on standard output the milliseconds from the
// message to the window gone (or, with --wait, from the start to the window shown). Exit status 0
// when the window showed (and went), 1 when it did not show, 3 when it did not take the close: it
// stayed, or it does not list WM_DELETE_WINDOW among its protocols.

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using TClock = std::chrono::steady_clock;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

Reply<xcb_get_property_reply_t> Property(xcb_connection_t* x, xcb_window_t window,
                                         xcb_atom_t property) {
  return Reply<xcb_get_property_reply_t>(
      xcb_get_property_reply(
          x, xcb_get_property(x, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr),
      &std::free);
}

std::string Title(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property) {
  const auto reply = Property(x, window, property);
  if (!reply) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     xcb_get_property_value_length(reply.get()));
}

// A window manager sends WM_DELETE_WINDOW only to a window that lists it.
bool TakesDelete(xcb_connection_t* x, xcb_window_t window, xcb_atom_t protocols,
                 xcb_atom_t deleteWindow) {
  const auto reply = Property(x, window, protocols);
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::find(atoms, atoms + count, deleteWindow) != atoms + count;
}

bool Shown(xcb_connection_t* x, xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr),
      &std::free);
  // A pick-list or a tooltip (override-redirect) has the window's title too
  // but no close box.
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE && !reply->override_redirect;
}

xcb_window_t FindShown(xcb_connection_t* x, xcb_window_t root, const std::string& text,
                       xcb_atom_t netName) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr),
                                     &std::free);
  if (!tree) return XCB_WINDOW_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    const xcb_window_t w = children[i];
    const bool named = Title(x, w, netName).find(text) != std::string::npos ||
                       Title(x, w, XCB_ATOM_WM_NAME).find(text) != std::string::npos;
    // A dialog (transient for the window) has the title too: the main window
    // is the one closed.
    const auto transientFor = Property(x, w, XCB_ATOM_WM_TRANSIENT_FOR);
    const bool dialog = transientFor && transientFor->value_len != 0;
    if (named && !dialog && Shown(x, w)) return w;
  }
  return XCB_WINDOW_NONE;
}

// Sleeps until the X server sends an event (a window mapped, unmapped or
// gone: the root window's substructure is watched) or 100 ms pass.
void AwaitChange(xcb_connection_t* x) {
  pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
  poll(&fd, 1, 100);
  while (xcb_generic_event_t* event = xcb_poll_for_event(x)) std::free(event);
}

long MillisecondsSince(TClock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count());
}

int Close(xcb_connection_t* x, xcb_window_t window, int seconds) {
  const xcb_atom_t protocols = Atom(x, "WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = Atom(x, "WM_DELETE_WINDOW");
  if (!TakesDelete(x, window, protocols, deleteWindow)) {
    std::fprintf(stderr, "close-window: 0x%x does not list WM_DELETE_WINDOW\n", window);
    return 3;
  }
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = protocols;
  event.data.data32[0] = deleteWindow;
  event.data.data32[1] = XCB_CURRENT_TIME;
  const TClock::time_point sent = TClock::now();
  xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  // A round trip before anything else: the server drops the requests it has
  // not yet read from a client whose connection it finds closed, so a message
  // sent just before a disconnect is often never delivered.
  std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
  std::fprintf(stderr, "close-window: closing 0x%x\n", window);
  const TClock::time_point until = sent + std::chrono::seconds(seconds);
  while (Shown(x, window)) {
    if (TClock::now() > until) {
      std::fprintf(stderr, "close-window: 0x%x still shows %d s after its close\n", window,
                   seconds);
      return 3;
    }
    AwaitChange(x);
  }
  std::printf("%ld\n", MillisecondsSince(sent));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const TClock::time_point start = TClock::now();
  const bool waitOnly = argc > 1 && std::strcmp(argv[1], "--wait") == 0;
  if (waitOnly) --argc, ++argv;
  if (argc < 2) {
    std::fprintf(stderr, "usage: close-window [--wait] TEXT [SECONDS]\n");
    return 2;
  }
  const std::string text = argv[1];
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  int screenNumber = 0;
  xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(x)) {
    std::fprintf(stderr, "close-window: no X display\n");
    xcb_disconnect(x);
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.data->root;
  const uint32_t watch = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &watch);
  const xcb_atom_t netName = Atom(x, "_NET_WM_NAME");
  const TClock::time_point until = start + std::chrono::seconds(seconds);
  xcb_window_t window = XCB_WINDOW_NONE;
  while ((window = FindShown(x, root, text, netName)) == XCB_WINDOW_NONE) {
    if (TClock::now() > until) {
      std::fprintf(stderr, "close-window: no window titled \"%s\" showed\n", text.c_str());
      xcb_disconnect(x);
      return 1;
    }
    AwaitChange(x);
  }
  int status = 0;
  if (waitOnly) {
    std::fprintf(stderr, "close-window: 0x%x shows\n", window);
    std::printf("%ld\n", MillisecondsSince(start));
  } else {
    status = Close(x, window, seconds);
  }
  xcb_disconnect(x);
  return status;
}
