// The server's enrollment reply and its strict reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zv::enrollment {

// The Syncthing side of the pairing, the object under "syncthing".
struct SyncthingProvisioning {
  std::string folder_id;
  std::string server_device_id;
  std::vector<std::string> server_addresses;

  bool operator==(const SyncthingProvisioning&) const = default;
};

// The successful reply of the enroll request. `server_url` and `sync_folder` are read, then unused.
struct EnrollResult {
  std::string server_url;
  std::int64_t device_id = 0;
  std::string device_name;
  std::string agent_token;
  std::string sync_folder;
  SyncthingProvisioning syncthing;

  bool operator==(const EnrollResult&) const = default;
};

// Reads a whole reply body. Each record is an object holding every key exactly once (unknown keys
// skipped) or an array of its values in field order; no null, strict types, `device_id` a signed
// 64-bit integer written without fraction or exponent; only JSON blanks may follow the value.
// Any refusal gives "error decoding response body".
Result<EnrollResult> read_enroll_result(std::string_view body);

}  // namespace zv::enrollment
