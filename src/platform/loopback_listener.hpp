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

// True when the connection ends in process `pid`: the socket that accepted it is held by `pid`,
// or, while it still waits in a queue, every socket that listens on TCP `server_port` and could
// take a connection to 127.0.0.1 (bound to 127.0.0.1 or to a wildcard address, IPv4 or IPv6) is
// held by `pid` and there is one. False when another process holds it, when nothing listens, when
// the connection is gone, or when `pid` is not a running process of this user. With client_port 0
// the listeners alone decide. Fails with the system's text when its socket tables cannot be read.
// Linux compares socket inodes with the process's descriptors; Windows the owning process id of
// each table row.
Result<bool> loopback_peer_is(int pid, const LoopbackConnection& connection);

}  // namespace zv::platform
