// The fixed values the syncthing module works with. The defaults are the product's constants;
// tests aim a copy at a Syncthing on a free port.
#pragma once

#include <chrono>
#include <string>

#include "http/client.hpp"

namespace zv::syncthing {

struct Settings {
  std::string base = "http://127.0.0.1:8384";  // every REST call: plain HTTP on loopback
  std::string gui_address = "127.0.0.1:8384";  // handed to the child on its command line
  int ready_attempts = 40;
  std::chrono::milliseconds ready_probe_limit{2000};
  std::chrono::milliseconds ready_pause{500};
  // How long an earlier Syncthing may take to end and leave the GUI address free before a launch.
  std::chrono::milliseconds stop_limit{10000};
  // Every other request, so a hung or flooding Syncthing fails the call instead of holding it.
  http::Limits limits = http::limits::syncthing;
};

}  // namespace zv::syncthing
