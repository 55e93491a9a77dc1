// A program that is not the agent's Syncthing and holds a TCP port of 127.0.0.1, as another local
// user's program would: bound at once (so a connect is refused while the port cannot be bound by
// anyone else), listening at once or only once a process whose command line holds a given text
// exists, then accepting every connection and recording what arrives.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "support/session/other_user.hpp"

namespace zv::test {

class ForeignListener {
 public:
  struct Options {
    int port = 0;                 // 0: a free port
    bool as_other_user = false;   // the unprivileged user 65534 (setpriv); see other_user_available()
    std::string listen_once_seen;  // empty: listen at once
    bool dual_stack = false;      // bound to [::] with IPv4 mapped, instead of 127.0.0.1
    bool any_ipv4 = false;        // bound to 0.0.0.0 instead of 127.0.0.1
    bool reuse_port = false;      // SO_REUSEPORT, so a process of the same user can listen beside it
    bool reuse_address = false;   // SO_REUSEADDR, as Syncthing's own listener sets it
    bool one_connection = false;  // closes its listener once it has accepted one, and keeps that one
    bool loopback_device = false;  // bound to the loopback device (SO_BINDTODEVICE), as any user may
  };

  static Result<std::unique_ptr<ForeignListener>> start(Options options);
  ~ForeignListener();  // ends it
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  int pid() const;
  int port() const;
  // Waits until it listens; false when it did not within `limit`.
  bool wait_listening(std::chrono::milliseconds limit) const;
  // Waits until it has closed its listener (one_connection); false when it did not within `limit`.
  bool wait_closed(std::chrono::milliseconds limit) const;
  // Connections it accepted, those their other side has ended, and every byte that reached it, so far.
  int connections() const;
  int ended_connections() const;
  std::string received() const;

 private:
  struct Shared;
  explicit ForeignListener(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace zv::test
