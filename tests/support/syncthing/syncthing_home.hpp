// Syncthing homes and ports for tests: everything stays on the loopback address.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace zv::test {

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// Generates keys and config.xml in `home` (no default folder), then makes it talk over loopback
// only: listen on tcp://127.0.0.1:listen_port; global and local announce, relays, NAT, crash
// reports and upgrades off; usage reporting refused. Returns the device id.
Result<std::string> prepare_home(const std::filesystem::path& home, int listen_port);

// The device id of a prepared home.
Result<std::string> device_id_of(const std::filesystem::path& home);

// Debian's Syncthing, which the build links beside the executables.
std::filesystem::path syncthing_program();

}  // namespace zv::test
