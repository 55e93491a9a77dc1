// "child-socket": the test binary as another process that holds a TCP socket on loopback, for the
// listener tests. It prints the socket's local port on a line, then holds it until it is killed.
//   child-socket listen ADDRESS PORT   listens on ADDRESS (127.0.0.1, 0.0.0.0, or :: for IPv6 only)
//   child-socket connect PORT          connects from a port of its own to 127.0.0.1:PORT
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int fail_with(const char* step) {
  std::fprintf(stderr, "%s failed: %d\n", step, WSAGetLastError());
  return 1;
}

u_short port_argument(const char* text) { return htons(static_cast<u_short>(std::atoi(text))); }

// Wine names the owner of a socket only once the process holds the socket's Unix descriptor;
// setting an option makes it fetch one.
void let_wine_name_the_owner(SOCKET socket) {
  BOOL on = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

int hold(SOCKET socket) {
  let_wine_name_the_owner(socket);
  sockaddr_storage local{};
  int size = sizeof local;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return fail_with("getsockname");
  const u_short port = local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                                   : reinterpret_cast<sockaddr_in&>(local).sin_port;
  std::printf("%d\n", ntohs(port));
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}

int listen_on(const char* address, const char* port) {
  if (std::strcmp(address, "::") == 0) {
    SOCKET socket = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    DWORD v6_only = 1;
    setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6_only), sizeof v6_only);
    sockaddr_in6 wildcard{};
    wildcard.sin6_family = AF_INET6;
    wildcard.sin6_port = port_argument(port);
    if (bind(socket, reinterpret_cast<sockaddr*>(&wildcard), sizeof wildcard) != 0) return fail_with("bind");
    if (listen(socket, 4) != 0) return fail_with("listen");
    return hold(socket);
  }
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = port_argument(port);
  if (inet_pton(AF_INET, address, &local.sin_addr) != 1) return fail_with("address");
  if (bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail_with("bind");
  if (listen(socket, 4) != 0) return fail_with("listen");
  return hold(socket);
}

// The reuse flag lets the test put a listener on this socket's port after it connected.
int connect_to(const char* port) {
  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  BOOL reuse = TRUE;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail_with("bind");
  sockaddr_in server = local;
  server.sin_port = port_argument(port);
  if (connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) return fail_with("connect");
  return hold(socket);
}

}  // namespace

int run_socket_child(int argc, char** argv) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  if (argc == 5 && std::strcmp(argv[2], "listen") == 0) return listen_on(argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[2], "connect") == 0) return connect_to(argv[3]);
  std::fputs("usage: child-socket listen ADDRESS PORT | child-socket connect PORT\n", stderr);
  return 2;
}
