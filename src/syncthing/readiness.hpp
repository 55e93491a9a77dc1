// Waiting for Syncthing's REST interface, and the local device id.
#pragma once

#include <string>

#include "base/result.hpp"
#include "syncthing/instance.hpp"
#include "syncthing/settings.hpp"

namespace zv::syncthing {

// Probes up to settings.ready_attempts times (each limited to ready_probe_limit, a pause after
// each failure); any HTTP answer counts. Fails with "syncthing_not_ready", or at once with
// address_in_use(settings) when another program than `instance.pid` holds the address. Blocks its
// task.
Result<void> wait_ready(const Instance& instance, const Settings& settings = {});

// The "myID" of the system status: "no_my_id" when it is not a text, the HTTP client's text when
// the request fails or the body is not JSON.
Result<std::string> get_my_id(const Instance& instance, const Settings& settings = {});

}  // namespace zv::syncthing
