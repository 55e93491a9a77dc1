// Looks at the agent's window through the X server, as a window manager would.
#pragma once

#include <optional>
#include <string>

namespace zv::test {

struct WindowFacts {
  unsigned long id = 0;
  int x = 0, y = 0;  // relative to the root window
  int width = 0, height = 0;
  bool viewable = false;
  bool fixed_size = false;  // minimum and maximum size hints equal the size
  int root_width = 0, root_height = 0;
};

class X11 {
 public:
  explicit X11(const std::string& display);
  ~X11();
  X11(const X11&) = delete;
  X11& operator=(const X11&) = delete;

  std::optional<WindowFacts> find(const std::string& title);
  // Asks the window to close, as a window manager's close button does.
  void request_close(unsigned long window);
  // Counts the pixels of the colour in the window's rectangle (x, y, w, h).
  int count_colour(unsigned long window, int x, int y, int w, int h, unsigned rgb, int tolerance = 8);

 private:
  void* display_;
};

}  // namespace zv::test
