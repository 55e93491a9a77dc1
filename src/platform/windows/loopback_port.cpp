// Windows: a non-blocking Winsock connect to 127.0.0.1, given half a second.
#include "platform/loopback_port.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace zv::platform {

namespace {

// Winsock is started for the probe's duration only.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    // Asks for Winsock 2.2. ok_ is set only on success, so the destructor pairs WSACleanup with a
    // successful startup alone.
    ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (ok_) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

class Socket {
 public:
  // On failure this holds INVALID_SOCKET, which the caller checks and the destructor skips.
  Socket() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

}  // namespace

bool loopback_port_in_use(int port) {
  WinsockSession session;
  if (!session.ok()) return false;
  Socket socket;
  if (socket.get() == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  // Non-blocking, so connect returns at once and select below caps the probe at half a second.
  ioctlsocket(socket.get(), FIONBIO, &non_blocking);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  // WSAEWOULDBLOCK means the connect is under way. Any other error, a refusal included, means no
  // listener.
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket.get(), &writable);
  FD_SET(socket.get(), &failed);
  timeval wait{0, 500000};
  // A refused connect shows in the failed set, not the writable one, so it yields false below. So
  // does a select error.
  int ready = select(0, nullptr, &writable, &failed, &wait);
  // No answer at all on loopback: a listener whose queue is full.
  if (ready == 0) return true;
  return ready > 0 && FD_ISSET(socket.get(), &writable);
}

}  // namespace zv::platform
