// Who is at the far end of a TCP connection to the loopback address. A secret sent there must reach
// the process it is meant for, not a program that took the port first.
#pragma once

#include "base/result.hpp"

namespace zv::platform {

// A connection this process made to 127.0.0.1:server_port from 127.0.0.1:client_port.
struct LoopbackConnection {
  int server_port = 0;
  int client_port = 0;
};

// True when process `pid` holds every socket that listens on TCP `server_port` and could take a
// connection to 127.0.0.1 (bound to 127.0.0.1 or to a wildcard address, IPv4 or IPv6), at least one
// such socket exists, and the server side of `connection`, once accepted, is held by `pid` too.
// False when any of them is another process's, when nothing listens, or when `pid` is not a
// process of this user that still runs. Fails with the system's text when its tables cannot be
// read. Linux compares socket inodes with the process's descriptors; Windows the owning process
// id of each table row.
Result<bool> loopback_peer_is(int pid, const LoopbackConnection& connection);

}  // namespace zv::platform
