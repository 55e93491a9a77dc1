// A child process that the agent can hold as its Syncthing while a fake in the test process plays
// Syncthing's REST interface: it listens on a free loopback port and forwards each connection to
// the fake, byte for byte. The agent sends its key only to the process it holds, and the fake's
// own listener is the test's.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/child_process.hpp"

namespace zv::test {

class StandIn {
 public:
  // Forwards 127.0.0.1:port() to 127.0.0.1:target_port.
  static Result<StandIn> start(int target_port);

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // For syncthing_child; the process ends with the handle's kill (the harness's end).
  platform::ChildHandle take_handle();

 private:
  StandIn(platform::ChildHandle handle, int port) : handle_(std::move(handle)), port_(port) {}
  std::optional<platform::ChildHandle> handle_;
  int port_ = 0;
};

}  // namespace zv::test
