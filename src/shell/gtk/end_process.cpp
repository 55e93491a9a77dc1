// Ending the process from the GTK shell; nothing of GTK is needed here.
#include "shell/gtk/end_process.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace zv::shell::gtk {

void end_process(int code) {
  std::fflush(nullptr);
  // Static destructors would wait on running tasks; the process ends here as it is.
  std::quick_exit(code);
}

void setup_failed(const std::string& text) {
  std::cerr << "Failed to setup app: " << text << std::endl;
  end_process(101);
}

}  // namespace zv::shell::gtk
