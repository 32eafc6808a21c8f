// close-window [--wait] TEXT [SECONDS]: closes the top-level window whose
// title holds TEXT the way a window manager's close box does, with a
// WM_DELETE_WINDOW message, once the window shows (waiting up to SECONDS, 20
// by default); with --wait, only waits for it to show. Exit status 0 when the
// window showed (and the message went out), 1 when it did not.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string Title(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(
          x, xcb_get_property(x, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr),
      &std::free);
  if (!reply) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     xcb_get_property_value_length(reply.get()));
}

bool Shown(xcb_connection_t* x, xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr),
      &std::free);
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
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
    if (named && Shown(x, w)) return w;
  }
  return XCB_WINDOW_NONE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool waitOnly = argc > 1 && std::strcmp(argv[1], "--wait") == 0;
  if (waitOnly) --argc, ++argv;
  if (argc < 2) {
    std::fprintf(stderr, "usage: close-window [--wait] TEXT [SECONDS]\n");
    return 2;
  }
  const std::string text = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  int screenNumber = 0;
  xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(x)) {
    std::fprintf(stderr, "close-window: no X display\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.data->root;
  const xcb_atom_t netName = Atom(x, "_NET_WM_NAME");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  xcb_window_t window = XCB_WINDOW_NONE;
  while ((window = FindShown(x, root, text, netName)) == XCB_WINDOW_NONE) {
    if (std::chrono::steady_clock::now() > until) {
      std::fprintf(stderr, "close-window: no window titled \"%s\" showed\n", text.c_str());
      xcb_disconnect(x);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (waitOnly) {
    std::fprintf(stderr, "close-window: 0x%x shows\n", window);
    xcb_disconnect(x);
    return 0;
  }
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = Atom(x, "WM_PROTOCOLS");
  event.data.data32[0] = Atom(x, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  std::fprintf(stderr, "close-window: closing 0x%x\n", window);
  xcb_flush(x);
  xcb_disconnect(x);
  return 0;
}
