// The hostile peers: one thread per connection, each writing its misbehaviour until the client
// leaves or the server stops.
#include "support/hostile/hostile_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cctype>
#include <cstdlib>

namespace zv::test {
namespace {

using namespace std::chrono_literals;

// The request's head and, when it announces one, its body.
bool read_request(int fd) {
  std::string data;
  char buffer[4096];
  while (true) {
    auto end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = data.substr(0, end);
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto at = head.find("\r\ncontent-length:");
      std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
      if (data.size() >= end + 4 + length) return true;
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

HostileServer::HostileServer(Misbehaviour what, std::string location) : what_(what), location_(std::move(location)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0) {
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HostileServer::~HostileServer() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Wakes accept and every blocked write.
    ::shutdown(listener_, SHUT_RDWR);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  stopping_.notify_all();
  acceptor_.join();
  for (auto& thread : threads_) thread.join();
  for (int fd : connections_) ::close(fd);
  ::close(listener_);
}

std::string HostileServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HostileServer::accept_loop() {
  while (true) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopped_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

bool HostileServer::send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
    }
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool HostileServer::pause(std::chrono::milliseconds length) {
  std::unique_lock lock(mutex_);
  return !stopping_.wait_for(lock, length, [this] { return stopped_; });
}

void HostileServer::serve(int fd) {
  if (!read_request(fd)) return;
  ++requests_;
  const std::string block(64 * 1024, 'x');
  auto trickle = [&](std::string head, const std::string& pattern, std::size_t step,
                     std::chrono::milliseconds every) {
    if (!send_all(fd, head)) return;
    for (std::size_t i = 0;; i += step) {
      std::string piece;
      for (std::size_t k = 0; k < step; ++k) piece += pattern[(i + k) % pattern.size()];
      if (!send_all(fd, piece) || !pause(every)) return;
    }
  };
  switch (what_) {
    case Misbehaviour::endless_body:
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n")) return;
      while (send_all(fd, block)) {
      }
      return;
    case Misbehaviour::endless_chunked: {
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")) {
        return;
      }
      const std::string chunk = "10000\r\n" + block + "\r\n";
      while (send_all(fd, chunk)) {
      }
      return;
    }
    case Misbehaviour::trickled_head:
      return trickle("", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(1 << 20, 'a'), 2, 1000ms);
    case Misbehaviour::trickled_body:
      return trickle("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "{}", 2, 1000ms);
    case Misbehaviour::huge_length:
      return trickle("HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n", block, 1024, 100ms);
    case Misbehaviour::redirect:
      (void)send_all(fd, "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + location_ +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
  }
}

TlsRedirector::TlsRedirector(std::string location) {
  const std::string key = (dir_.path() / "key.pem").string();
  const std::string cert = (dir_.path() / "cert.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                           " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                           "' 2>/dev/null";
  if (std::system(make.c_str()) != 0) std::abort();
  server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  auto redirect = [location](const httplib::Request&, httplib::Response& res) { res.set_redirect(location, 307); };
  server_->Get(".*", redirect);
  server_->Post(".*", redirect);
  server_->Put(".*", redirect);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(1ms);
}

TlsRedirector::~TlsRedirector() {
  server_->stop();
  thread_.join();
}

std::string TlsRedirector::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TlsRedirector::ca_file() const { return (dir_.path() / "cert.pem").string(); }

}  // namespace zv::test
