// The two update commands of the page: the check that fills `pending_update`, and the
// installation that takes it out.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"

namespace zv {
struct AppState;
}
namespace zv::shell {
class AppHandle;
}

namespace zv::commands {

// The answer of a check that found an update; written as {"version":…,"notes":…} in that order.
struct UpdateInfo {
  std::string version;
  std::string notes;  // "" when the release has none
};

// Compact JSON of the answer: the object, or null when no update was found.
std::string to_json(const std::optional<UpdateInfo>& info);

// "check_for_update". A found update replaces the pending one; no update (nullopt) and any
// failure leave the slot as it was. Runs on a worker of the run time.
Result<std::optional<UpdateInfo>> check_for_update(shell::AppHandle& app, AppState& state);

// "install_update". Takes the pending update out (the slot stays empty whatever follows),
// downloads and verifies it, writes the installer and hands it to the system. When the system
// started it, app.exit(0) has been called and the caller sends no answer; a start that the
// system refuses answers the system's error and the agent keeps running. Without a pending
// update: "no_pending_update". Runs on a worker of the run time.
Result<void> install_update(shell::AppHandle& app, AppState& state);

}  // namespace zv::commands
