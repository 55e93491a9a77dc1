// Before a launch: a Syncthing that an earlier run of the agent left on the agent's home is
// stopped, and the GUI address must be free, so the new child's REST answers are its own.
#pragma once

#include <string>

#include "base/result.hpp"
#include "syncthing/settings.hpp"
#include "syncthing/sidecar.hpp"

namespace zv::syncthing {

// Stops every process of this user that runs the Syncthing beside the agent with --home the
// agent's home: asked over REST with `stored_key` first when there is one (sent only when the
// address is held by one of those processes), then ended by force once settings.stop_limit has
// passed (at once without a key, or when the key was refused or not sent). Nothing of another user
// and no Syncthing of another home is touched. Fails with the platform's text.
Result<void> stop_earlier_sidecars(const SidecarPlace& place, const std::string& stored_key, const Settings& settings);

// Waits, at most settings.stop_limit, until nothing listens on settings.gui_address; then fails
// with "syncthing_address_in_use: ADDRESS is held by another program".
Result<void> wait_gui_address_free(const Settings& settings);

}  // namespace zv::syncthing
