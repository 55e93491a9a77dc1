// How much outside JSON a reader takes before it walks anything: the type and the one table of
// values, one row per kind of input. Each value sits far above the largest real input of its kind.
#pragma once

#include <cstddef>

namespace zv::json {

struct Limits {
  // Arrays and objects open at once: a scalar alone is depth 0, [[1]] is depth 2.
  std::size_t max_depth;
  // The whole text.
  std::size_t max_bytes;

  bool operator==(const Limits&) const = default;
};

namespace limits {

inline constexpr std::size_t kib = 1024;
inline constexpr std::size_t mib = 1024 * kib;

// A page call, {"cmd":NAME,"args":{KEY:TEXT}}, is depth 2; the longest is a problem report's text.
inline constexpr Limits page_message{.max_depth = 32, .max_bytes = 4 * mib};
// The service's replies (app password, code, enroll): depth 3 to 4, well under a KiB.
inline constexpr Limits service_reply{.max_depth = 64, .max_bytes = 4 * mib};
// Syncthing's REST replies (system status, folder status, connections): depth 3 to 4, a few KiB
// per device.
inline constexpr Limits syncthing_reply{.max_depth = 64, .max_bytes = 4 * mib};
// The update manifest: depth 3, a few hundred bytes.
inline constexpr Limits manifest{.max_depth = 64, .max_bytes = 256 * kib};
// config.json: depth 2, under a KiB with a few server addresses.
inline constexpr Limits config_file{.max_depth = 64, .max_bytes = 1 * mib};

}  // namespace limits
}  // namespace zv::json
