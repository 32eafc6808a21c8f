// window_ping TEXT SECONDS [INTERVAL_MS]: how long the window whose title
// holds TEXT leaves its event loop unanswered. Sends it a _NET_WM_PING every
// INTERVAL_MS (10 by default) for SECONDS, as a window manager asks whether a
// program still answers; Qt answers on the window's thread, so each reply's
// delay is how long that thread was away from its events. Prints one line per
// stall, a reply later than 50 ms (milliseconds from the start, the delay), and the
// summary: pings, answered, median, 99th percentile and longest delay (ms);
// a ping still unanswered at the end counts with its age.

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
  // A pick-list or a tooltip (override-redirect) has the window's title too
  // but no close box.
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE && !reply->override_redirect;
}

xcb_window_t FindShown(xcb_connection_t* x, xcb_window_t root, const std::string& text) {
  const xcb_atom_t netName = Atom(x, "_NET_WM_NAME");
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

double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_ping TEXT SECONDS [INTERVAL_MS]\n");
    return 2;
  }
  const std::string text = argv[1];
  const auto length = std::chrono::milliseconds(static_cast<long>(std::atof(argv[2]) * 1000));
  const auto interval = std::chrono::milliseconds(argc > 3 ? std::max(1, std::atoi(argv[3])) : 10);
  int screenNumber = 0;
  xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(x)) {
    std::fprintf(stderr, "window_ping: no X display\n");
    xcb_disconnect(x);
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.data->root;
  const xcb_window_t window = FindShown(x, root, text);
  if (window == XCB_WINDOW_NONE) {
    std::fprintf(stderr, "window_ping: no window titled \"%s\" shows\n", text.c_str());
    xcb_disconnect(x);
    return 1;
  }
  // The answer goes to the root window for its structure's listeners.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t protocols = Atom(x, "WM_PROTOCOLS");
  const xcb_atom_t ping = Atom(x, "_NET_WM_PING");

  std::map<uint32_t, TClock::time_point> pending;
  std::vector<double> delays;
  constexpr double kLate = 50;
  bool lastLate = false;
  const TClock::time_point start = TClock::now();
  const TClock::time_point end = start + length;
  TClock::time_point next = start;
  uint32_t serial = 1;
  pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
  for (;;) {
    const TClock::time_point now = TClock::now();
    if (now >= end) break;
    if (now >= next) {
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = window;
      event.type = protocols;
      event.data.data32[0] = ping;
      event.data.data32[1] = serial;  // the timestamp field, echoed back
      event.data.data32[2] = window;
      xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
      xcb_flush(x);
      pending[serial++] = now;
      next += interval;
    }
    const int wait = static_cast<int>(std::max<long>(
        0,
        std::chrono::duration_cast<std::chrono::milliseconds>(std::min(next, end) - now).count()));
    poll(&fd, 1, wait);
    while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
        const auto it = pending.find(m->data.data32[1]);
        if (m->window == root && m->data.data32[0] == ping && it != pending.end()) {
          const TClock::time_point answered = TClock::now();
          const double delay = Ms(answered - it->second);
          delays.push_back(delay);
          // A stall shows once, at its first ping: the later ones wait less.
          if (delay > kLate && !lastLate)
            std::printf("%8.0f ms: answered after %.0f ms\n", Ms(it->second - start), delay);
          lastLate = delay > kLate;
          pending.erase(it);
        }
      }
      std::free(e);
    }
    if (xcb_connection_has_error(x)) break;
  }
  const std::size_t answered = delays.size();
  for (const auto& [serialOf, sent] : pending) {
    delays.push_back(Ms(TClock::now() - sent));
    if (serialOf == pending.begin()->first)
      std::printf("%8.0f ms: unanswered after %.0f ms\n", Ms(sent - start), delays.back());
  }
  xcb_disconnect(x);
  if (delays.empty()) return 1;
  std::sort(delays.begin(), delays.end());
  const auto at = [&](double q) {
    return delays[static_cast<std::size_t>(q * (delays.size() - 1))];
  };
  std::printf("pings %zu, answered %zu, median %.1f ms, p99 %.1f ms, longest %.1f ms\n",
              delays.size(), answered, at(0.5), at(0.99), delays.back());
  return 0;
}
