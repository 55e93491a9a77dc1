// "login": a fresh Syncthing, the enrollment with the server, the stored record and token, and the
// heartbeat of this sign-in.
#pragma once

#include <string>

#include "base/result.hpp"
#include "creds/local_config.hpp"

namespace zv::shell {
class AppHandle;
}

namespace zv::commands {

// The first failing step ends it with that step's text; nothing stored before is undone, but
// the Syncthing this sign-in started is stopped before it answers. The child held before (and
// one an earlier run left on the home) is stopped before the new one starts, and this
// sign-in's heartbeat replaces the loop of an earlier one. Runs on a worker of the run time.
Result<creds::LocalConfig> login(shell::AppHandle& app, const std::string& username,
                                 const std::string& password, const std::string& device_name);

}  // namespace zv::commands
