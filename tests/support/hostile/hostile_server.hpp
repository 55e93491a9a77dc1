// A hostile peer on a free loopback port: every request it gets is answered with one misbehaviour
// (an endless body, a trickle, a huge length, a redirect), over plain TCP; and an HTTPS peer that
// redirects every request to a given location.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/session/temp_dir.hpp"

namespace httplib {
class SSLServer;
}

namespace zv::test {

enum class Misbehaviour {
  endless_body,     // 200, no length, bytes at full speed until the client leaves
  endless_chunked,  // 200, chunked, chunks at full speed until the client leaves
  trickled_head,    // the status line and a header that never ends, 2 bytes a second
  trickled_body,    // 200 and a length of 1 MB at once, then the body at 2 bytes a second
  huge_length,      // 200 and a length of 10 GiB at once, then the body at 10 KiB a second
  redirect,         // 307 to the location given
};

class HostileServer {
 public:
  explicit HostileServer(Misbehaviour what, std::string location = {});
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  // Requests whose head has arrived.
  std::size_t requests() const { return requests_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  // False once the server stops or the peer has gone.
  bool send_all(int fd, const std::string& bytes);
  bool pause(std::chrono::milliseconds length);

  Misbehaviour what_;
  std::string location_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<std::size_t> requests_{0};
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// HTTPS on a free loopback port with a certificate made for the test; every request gets a 307
// to `location`. ca_file() is the bundle the client under test must trust.
class TlsRedirector {
 public:
  explicit TlsRedirector(std::string location);
  ~TlsRedirector();

  std::string url(const std::string& path = "/") const;
  std::string ca_file() const;

 private:
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace zv::test
