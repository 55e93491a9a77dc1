// Whether something listens on a TCP port of the loopback address 127.0.0.1.
#pragma once

namespace zv::platform {

// True when a connection to 127.0.0.1:port is accepted within a short time (half a second).
bool loopback_port_in_use(int port);

}  // namespace zv::platform
