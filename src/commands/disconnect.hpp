// "disconnect": the device withdrawn; the server told, the folder removed from Syncthing,
// Syncthing and the heartbeat stopped, the token forgotten, the default record stored.
#pragma once

#include "base/result.hpp"

namespace zv::shell {
class AppHandle;
}

namespace zv::commands {

// Every step but the final save is best effort; only save_config's failure is answered, and the
// in-memory record then stays as it was. Not enrolled: nothing happens. Runs on a worker of the
// run time.
Result<void> disconnect(shell::AppHandle& app);

}  // namespace zv::commands
