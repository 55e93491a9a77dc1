// The HTTP client through which every request of the agent goes (libcurl underneath).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace zv::http {

enum class Method { get, post, put, del };

struct BasicAuth {
  std::string user;
  std::string password;
};

using Header = std::pair<std::string, std::string>;

struct Request {
  Method method = Method::get;
  std::string url;
  std::vector<Header> headers;          // sent in this order
  std::optional<BasicAuth> basic_auth;  // RFC 7617
  std::optional<std::string> body;      // sent with content_type when set
  std::string content_type;
};

struct Response {
  int status = 0;
  std::string body;
};

// Bounded time for every request, so a hung peer gives the client's message ("error sending
// request for url (...)") instead of holding its caller forever: 10 s to connect (TLS included),
// then the request fails once no byte has moved for `stall` (30 s), whether it waits for the
// first byte of the reply or for the rest of its body. `total` bounds the whole request when set.
struct Limits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::seconds stall{30};                // no progress for this long fails the request
  std::optional<std::chrono::milliseconds> total;  // whole request (the readiness probe: 2 s)
};

struct ClientOptions {
  Limits limits;
  std::string user_agent;
  // Test seam only: a CA bundle to trust instead of the system's. The product never sets it.
  std::string ca_file;
};

// One client = one connection cache. Proxies come from the environment (upper and lower case);
// a request to the loopback address never goes through a proxy.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Transport failures give the client's message, e.g. "error sending request for url (URL)".
  Result<Response> send(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The message for a reply body that is not the expected JSON (it carries no URL).
inline constexpr const char* decoding_error = "error decoding response body";

}  // namespace zv::http
