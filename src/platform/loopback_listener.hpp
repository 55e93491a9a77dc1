// Who is at the far end of a TCP connection to the loopback address. A secret sent there must reach
// the process it is meant for, not a program that took the port first.
#pragma once

#include <memory>

#include "base/result.hpp"

namespace zv::platform {

// A connection this process made to 127.0.0.1:server_port from 127.0.0.1:client_port.
struct LoopbackConnection {
  int server_port = 0;
  int client_port = 0;
};

// What checks may keep of one process while it lives: the listening sockets already found among
// its descriptors, so that the next connection costs a lookup instead of a look through them all.
// A listener not found before is always looked for. Shared by checks on any thread; it follows one
// process at a time and forgets what it knew when asked about another.
struct LoopbackPeerMemo;
std::shared_ptr<LoopbackPeerMemo> new_loopback_peer_memo();

// True when the connection ends in process `pid`: the server side of `connection` is a socket of
// this user (once accepted, its owner's; while it waits in a queue, its listener's), and the socket
// that listens for connections to 127.0.0.1:server_port (bound to it or to a wildcard address, IPv4
// or dual-stack IPv6) is held by `pid`. False when another process or user holds one of them, when
// nothing listens, when the connection is gone or was never made (no client port), or when `pid` is
// not a running process of this user. A server side still in its handshake is looked at again until
// it is done. Fails with the system's text when its socket tables cannot be read, when the whole
// check, its waits and its look through `pid`'s descriptors included, would take over 2 s, and,
// saying why, when the owners the system shows cannot tell this user from others (Linux: this
// process is the uid as which its user namespace shows every user it does not map). Linux asks the
// kernel for the connection and its listener as it finds them for a segment on the loopback device,
// and compares the listener's inode with the process's descriptors; Windows asks that every
// listening row that could take one names `pid` as its owner. (Sockets of one user that share a
// port through SO_REUSEPORT are one listener to Linux's check.)
Result<bool> loopback_peer_is(int pid, const LoopbackConnection& connection, LoopbackPeerMemo* memo = nullptr);

}  // namespace zv::platform
