// The shared folder as Syncthing reports it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "syncthing/instance.hpp"
#include "syncthing/settings.hpp"

namespace zv::syncthing {

struct FolderStatus {
  std::string state = "unknown";
  bool connected = false;
  std::int64_t global_bytes = 0;
  std::int64_t in_sync_bytes = 0;
  std::int64_t need_bytes = 0;
  std::int64_t global_files = 0;
  std::int64_t in_sync_files = 0;
  std::int64_t need_files = 0;

  bool operator==(const FolderStatus&) const = default;
};

// GET of the folder's status and of the connections, on one client.
Result<FolderStatus> folder_status(const Instance& instance, const std::string& folder_id,
                                   const std::string& server_device_id, const Settings& settings = {});

// The readers of the two reply bodies. A status body that is not JSON gives
// "error decoding response body"; a counter counts only when written as an integer in the signed
// 64-bit range. Any connections body but {"connections":{ID:{"connected":true}}} means false.
Result<FolderStatus> read_folder_counts(std::string_view status_body);
bool read_connected(std::string_view connections_body, std::string_view server_device_id);

// Both at once.
Result<FolderStatus> read_folder_status(std::string_view status_body,
                                        std::string_view connections_body,
                                        std::string_view server_device_id);

}  // namespace zv::syncthing
