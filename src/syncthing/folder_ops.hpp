// Requests on a running Syncthing: rescan, folder removal, shutdown.
#pragma once

#include <string>

#include "base/result.hpp"
#include "syncthing/instance.hpp"
#include "syncthing/settings.hpp"

namespace zv::syncthing {

// POST of a scan; a status outside 200..299 gives "rescan_failed_" + status text.
Result<void> rescan(const Instance& instance, const std::string& folder_id,
                    const Settings& settings = {});

// DELETE of the folder entry; every outcome is ignored.
void remove_folder(const Instance& instance, const std::string& folder_id,
                   const Settings& settings = {});

// Asks Syncthing to exit (it answers, then ends with code 0); every outcome is ignored.
void shutdown(const Instance& instance, const Settings& settings = {});

}  // namespace zv::syncthing
