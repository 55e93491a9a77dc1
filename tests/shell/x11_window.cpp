/*
 * Inspects and drives windows on an X display for tests, through one Xlib connection held for the
 * object's life. find walks the whole tree from the root for the first window whose _NET_WM_NAME
 * equals the title, then reads its size, map state, screen position and size hints. request_close
 * sends the close protocol message, and count_colour reads pixels back from a window region. The
 * error handler installed on opening ignores every X error in the process.
 */
#include "x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace zv::test {

namespace {

// Converts the untyped stored handle back to a Display pointer.
Display* dpy(void* d) { return static_cast<Display*>(d); }

// Windows come and go while the tree is walked (a second launch's, for one): a request on one
// that is gone is not an error here.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Reads up to 1024 32-bit units of _NET_WM_NAME as UTF8_STRING. A window without the property
// gives nullopt.
std::optional<std::string> name_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False), net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    std::string name(reinterpret_cast<char*>(data), count);
    XFree(data);
    return name;
  }
  return std::nullopt;
}

// Depth first: a window is checked before its children, and the walk stops at the first match. A
// failed XQueryTree, e.g. on a window gone mid-walk, counts as no match in that branch.
std::optional<Window> search(Display* d, Window w, const std::string& title) {
  if (auto name = name_of(d, w); name && *name == title) return w;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < n && !found; ++i) found = search(d, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

X11::X11(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (!display_) throw std::runtime_error("cannot open display " + display);
  XSetErrorHandler(&ignore_errors);
}

X11::~X11() { XCloseDisplay(dpy(display_)); }

std::optional<WindowFacts> X11::find(const std::string& title) {
  Display* d = dpy(display_);
  // XSync waits for the server to process every request already sent, such as a close, before the
  // tree is read.
  XSync(d, False);
  auto w = search(d, DefaultRootWindow(d), title);
  if (!w) return std::nullopt;
  WindowFacts facts;
  facts.id = *w;
  XWindowAttributes attrs;
  // The window may vanish between the search and this call, which then gives nullopt.
  if (!XGetWindowAttributes(d, *w, &attrs)) return std::nullopt;
  facts.width = attrs.width;
  facts.height = attrs.height;
  facts.viewable = attrs.map_state == IsViewable;
  Window child;
  // Translating the window's origin to root coordinates gives its screen position whatever its
  // parent is, e.g. a frame added by a window manager.
  XTranslateCoordinates(d, *w, DefaultRootWindow(d), 0, 0, &facts.x, &facts.y, &child);
  XSizeHints hints;
  long supplied = 0;
  // fixed_size holds only when both minimum and maximum sizes are set, equal to each other and
  // equal to the current size. It is left untouched when the window has no normal hints.
  if (XGetWMNormalHints(d, *w, &hints, &supplied))
    facts.fixed_size = (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
                       hints.min_height == hints.max_height && hints.min_width == attrs.width &&
                       hints.min_height == attrs.height;
  facts.root_width = DisplayWidth(d, DefaultScreen(d));
  facts.root_height = DisplayHeight(d, DefaultScreen(d));
  return facts;
}

// Sends WM_PROTOCOLS with WM_DELETE_WINDOW straight to the window, as a window manager does for a
// close button. XFlush sends it without waiting for the server.
void X11::request_close(unsigned long window) {
  Display* d = dpy(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
}

// Grabs the region as a ZPixmap and counts pixels whose red, green and blue each lie within
// tolerance of rgb, read from bits 16, 8 and 0. For example, with tolerance 2, 0x80be7e matches
// 0x7fbf7f. Returns -1 when the image cannot be read.
int X11::count_colour(unsigned long window, int x, int y, int w, int h, unsigned rgb, int tolerance) {
  Display* d = dpy(display_);
  XImage* image = XGetImage(d, window, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return -1;
  int count = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const unsigned long p = XGetPixel(image, i, j);
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      if (std::abs(r - int((rgb >> 16) & 255)) <= tolerance && std::abs(g - int((rgb >> 8) & 255)) <= tolerance &&
          std::abs(b - int(rgb & 255)) <= tolerance)
        ++count;
    }
  XDestroyImage(image);
  return count;
}

}  // namespace zv::test
