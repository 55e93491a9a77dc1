// How long one request may take and how much of its reply the agent holds: the type and the one
// table of values the product passes to its clients, one row per kind of peer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zv::http {

struct Limits {
  std::chrono::milliseconds connect;  // TCP and TLS
  // The transfer fails once it moves fewer than `min_rate` bytes a second over `stall`, whether it
  // waits for the first byte of the reply or for the rest of its body.
  std::chrono::seconds stall;
  std::int64_t min_rate;
  // The whole request, redirects included: a peer that trickles just above `min_rate` still ends.
  std::chrono::milliseconds total;
  // The bytes of one request's replies (heads and bodies, read or dropped, redirects included);
  // more stops the transfer.
  std::size_t max_reply;

  bool operator==(const Limits&) const = default;
};

inline constexpr std::size_t KiB = 1024;
inline constexpr std::size_t MiB = 1024 * KiB;

namespace limits {
using std::chrono::hours;
using std::chrono::seconds;

// The service: app password, code, enroll, heartbeat, disconnect notice, report.
inline constexpr Limits service{.connect = seconds{10}, .stall = seconds{30}, .min_rate = 1,
                                .total = seconds{60}, .max_reply = 4 * MiB};
// Syncthing's REST calls on the loopback address (its readiness probe takes 2 s of its own).
inline constexpr Limits syncthing{.connect = seconds{10}, .stall = seconds{30}, .min_rate = 1,
                                  .total = seconds{30}, .max_reply = 4 * MiB};
// The update manifest: a few hundred bytes of JSON.
inline constexpr Limits manifest{.connect = seconds{10}, .stall = seconds{30}, .min_rate = 1,
                                 .total = seconds{60}, .max_reply = 256 * KiB};
// The update package: an installer is tens of MiB; a real link moves far more than 1 KiB/s, and an
// hour lets even 128 MiB through at about 40 KiB/s.
inline constexpr Limits package{.connect = seconds{10}, .stall = seconds{60}, .min_rate = 1024,
                                .total = hours{1}, .max_reply = 128 * MiB};

}  // namespace limits

// The prefix of a peer's body that an error text quotes.
inline constexpr std::size_t quoted_body_limit = 4 * KiB;

}  // namespace zv::http
