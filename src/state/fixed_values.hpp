// The fixed values the commands work with. The defaults are the product's constants; tests aim a
// copy at a fake service and at a Syncthing on a free port.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "syncthing/settings.hpp"

namespace zv::state {

struct FixedValues {
  // The service's origin; none: the one built into the agent (enrollment::server_base_url).
  std::optional<std::string> server_base;
  // Syncthing's REST base, its GUI address on the child's command line, the readiness limits.
  syncthing::Settings syncthing;
  std::chrono::steady_clock::duration heartbeat_pause = std::chrono::seconds(120);
  // The requests to the service; the default limits are the table's service row. Tests set a CA
  // bundle or shorter limits.
  http::ClientOptions server_client;
  // A child that asks for a restart (exit code 3) is started again at most this often per window.
  int sidecar_restart_limit = 3;
  std::chrono::steady_clock::duration sidecar_restart_window = std::chrono::minutes(10);
};

// The service's origin the commands use.
std::string server_base(const FixedValues& fixed);

}  // namespace zv::state
