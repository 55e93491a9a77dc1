// A loopback TCP server that records each request's raw bytes and answers with canned bytes,
// or never answers: for header order, proxies and hung peers, which cpp-httplib cannot show.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv::http::testing {

// One thread polls a stop pipe, the listener and every open connection. It gathers each
// connection's bytes until complete() holds, records them and asks reply_ once. The accessors lock
// mutex_, since that thread writes the counters.
class RawServer {
 public:
  // Returns the bytes to send for one raw request, or nullopt to hold the connection silent.
  using Reply = std::function<std::optional<std::string>(const std::string& request)>;

  // With hold_open, the connection stays open (and silent) after the reply's bytes.
  explicit RawServer(Reply reply, bool hold_open = false) : reply_(std::move(reply)), hold_open_(hold_open) {
    // addr is zeroed, so port 0 lets the kernel pick a free loopback port, which getsockname reads
    // back into port_.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The pipe is the stop signal: the destructor writes one byte and poll wakes on its read end.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    stop_read_ = fds[0];
    stop_write_ = fds[1];
    thread_ = std::thread([this] { serve(); });
  }

  // The byte must be written before join, since serve() polls with no timeout. Descriptors close
  // only after join, so the thread never polls a closed one.
  ~RawServer() {
    (void)::write(stop_write_, "x", 1);
    thread_.join();
    for (int fd : {listener_, stop_read_, stop_write_}) ::close(fd);
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Connections accepted and bytes read so far, complete requests or not.
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::size_t bytes_received() const {
    std::lock_guard lock(mutex_);
    return bytes_received_;
  }

 private:
  // The header name is matched only after "\r\n", in lower case. Its 17 characters are skipped
  // before stoul reads the number, which may follow spaces. Example: a blank line found at 40 with
  // "Content-Length: 3" needs 40+4+3 = 47 bytes.
  static bool complete(const std::string& data) {
    // Not HTTP at all (a TLS hello): answer at once.
    if (!data.empty() && !std::isalpha(static_cast<unsigned char>(data[0]))) return true;
    auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = data.substr(0, end);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = head.find("\r\ncontent-length:");
    // With no Content-Length, the body length is zero.
    std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
    return data.size() >= end + 4 + length;
  }

  void serve() {
    struct Conn {
      int fd;
      std::string data;
      bool answered = false;
    };
    std::vector<Conn> conns;
    while (true) {
      // Rebuilt each round: index 0 is the stop pipe, 1 the listener, and 2+i connection i.
      std::vector<pollfd> fds{{stop_read_, POLLIN, 0}, {listener_, POLLIN, 0}};
      for (auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      // Stop is checked first, so it wins over pending data.
      if (fds[0].revents) break;
      // A connection accepted now is polled from the next round on.
      const std::size_t polled = conns.size();
      if (fds[1].revents) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          conns.push_back({fd, {}});
          std::lock_guard lock(mutex_);
          ++connections_;
        }
      }
      for (std::size_t i = 0; i < polled; ++i) {
        if (!fds[i + 2].revents) continue;
        Conn& c = conns[i];
        char buffer[4096];
        ssize_t n = ::read(c.fd, buffer, sizeof buffer);
        // End of stream or a read error closes the connection; fd -1 marks it for removal below.
        if (n <= 0) {
          ::close(c.fd);
          c.fd = -1;
          continue;
        }
        c.data.append(buffer, static_cast<std::size_t>(n));
        {
          std::lock_guard lock(mutex_);
          bytes_received_ += static_cast<std::size_t>(n);
        }
        // Each connection is answered once: later bytes still count toward bytes_received_ but are
        // never recorded.
        if (c.answered || !complete(c.data)) continue;
        c.answered = true;
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(c.data);
        }
        // On nullopt nothing is written and the connection stays open and silent until the peer
        // closes or the server stops.
        if (auto out = reply_(c.data)) {
          (void)::write(c.fd, out->data(), out->size());
          if (!hold_open_) {
            ::close(c.fd);
            c.fd = -1;
          }
        }
      }
      // Removal waits until after the loop, so that index i still matches fds[i + 2] throughout.
      std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
    }
    for (auto& c : conns) ::close(c.fd);
  }

  Reply reply_;
  bool hold_open_ = false;
  int listener_ = -1;
  int stop_read_ = -1;
  int stop_write_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  int connections_ = 0;
  std::size_t bytes_received_ = 0;
  std::thread thread_;
};

// The reason phrase is always "X"; the length comes from body, e.g. plain_reply(200, "ok") sends
// Content-Length: 2.
inline std::string plain_reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

inline std::string redirect_reply(int status, const std::string& location) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nLocation: " + location +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace zv::http::testing
