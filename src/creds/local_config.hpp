// The agent's persisted state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::creds {

// Field order is the order of the keys in config.json, in the reply form and in the array form.
struct LocalConfig {
  bool enrolled = false;
  std::string sync_folder_path;
  std::int64_t device_id = 0;
  std::string device_name;
  std::string folder_id;
  std::string server_device_id;
  std::vector<std::string> server_addresses;
  std::string syncthing_api_key;

  bool operator==(const LocalConfig&) const = default;
};

}  // namespace zv::creds
