// Waiting for Syncthing's REST interface, and the local device id.
#pragma once

#include <string>

#include "base/result.hpp"
#include "syncthing/settings.hpp"

namespace zv::syncthing {

// Probes up to settings.ready_attempts times (each limited to ready_probe_limit, a pause after
// each failure); any HTTP answer counts. Fails with "syncthing_not_ready". Blocks its task.
Result<void> wait_ready(const std::string& api_key, const Settings& settings = {});

// The "myID" of the system status: "no_my_id" when it is not a text, the HTTP client's text when
// the request fails or the body is not JSON.
Result<std::string> get_my_id(const std::string& api_key, const Settings& settings = {});

}  // namespace zv::syncthing
