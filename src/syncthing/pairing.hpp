// Sharing the chosen folder with the server's device.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "syncthing/instance.hpp"
#include "syncthing/settings.hpp"

namespace zv::syncthing {

// Writes an empty ".stfolder" in the folder when nothing has that name, then PUTs the server's
// device and the folder shared with it; the first failure ends it and is returned unchanged.
Result<void> configure_pairing(const Instance& instance, const std::string& server_device_id,
                               const std::vector<std::string>& server_addresses,
                               const std::string& folder_id, const std::string& folder_path,
                               const Settings& settings = {});

// The two bodies, compact, keys in byte order.
std::string device_object(const std::string& server_device_id,
                          const std::vector<std::string>& server_addresses);
std::string folder_object(const std::string& server_device_id, const std::string& folder_id,
                          const std::string& folder_path);

}  // namespace zv::syncthing
