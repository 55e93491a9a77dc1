#include "syncthing/earlier_sidecar.hpp"

#include <charconv>
#include <thread>
#include <vector>

#include "platform/found_process.hpp"
#include "platform/loopback_port.hpp"
#include "syncthing/rest.hpp"

namespace zv::syncthing {

namespace {

constexpr std::chrono::milliseconds poll_pause{100};
// A forced end is immediate; this only bounds a process the system is slow to reap.
constexpr std::chrono::milliseconds end_limit{5000};

bool all_ended(const std::vector<platform::FoundProcess>& processes) {
  for (const auto& process : processes) {
    if (!process.has_ended()) return false;
  }
  return true;
}

int port_of(const std::string& address) {
  auto colon = address.rfind(':');
  int port = 0;
  if (colon == std::string::npos) return 0;
  std::from_chars(address.data() + colon + 1, address.data() + address.size(), port);
  return port;
}

// True when Syncthing took the request: a wrong key gets 403 and is not worth waiting for. The key
// goes out only when `process` holds the address, not to whatever else listens there.
bool asked_to_shut_down(const platform::FoundProcess& process, const std::string& key, const Settings& settings) {
  auto client = make_client(settings);
  auto response = rest_request(client, settings, Instance{key, process.pid(), nullptr}, http::Method::post,
                               "/rest/system/shutdown", http::Keep::nothing);
  return response && response->status >= 200 && response->status <= 299;
}

}  // namespace

Result<void> stop_earlier_sidecars(const SidecarPlace& place, const std::string& stored_key, const Settings& settings) {
  auto program = sidecar_program(place);
  if (!program) return fail(program.error());
  auto found = platform::find_processes({*program, "--home", sidecar_home(place).string()});
  if (!found) return fail(found.error());
  if (found->empty()) return {};

  // Asked first, so it closes its database cleanly.
  bool asked = false;
  if (!stored_key.empty()) {
    for (const auto& process : *found) asked = asked || asked_to_shut_down(process, stored_key, settings);
  }
  if (asked) {
    const auto deadline = std::chrono::steady_clock::now() + settings.stop_limit;
    while (!all_ended(*found) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(poll_pause);
  }
  for (auto& process : *found) {
    if (auto ended = process.end(end_limit); !ended) return fail(ended.error());
  }
  return {};
}

Result<void> wait_gui_address_free(const Settings& settings) {
  const int port = port_of(settings.gui_address);
  const auto deadline = std::chrono::steady_clock::now() + settings.stop_limit;
  while (platform::loopback_port_in_use(port)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(address_in_use(settings));
    }
    std::this_thread::sleep_for(poll_pause);
  }
  return {};
}

}  // namespace zv::syncthing
