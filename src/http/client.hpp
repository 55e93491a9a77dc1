// The HTTP client through which every request of the agent goes (libcurl underneath).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "http/limits.hpp"

namespace zv::http {

enum class Method { get, post, put, del };

struct BasicAuth {
  std::string user;
  std::string password;
};

using Header = std::pair<std::string, std::string>;

// The two ends of the connection that a request is about to be written on.
struct ConnectionEnds {
  std::string local_ip;
  int local_port = 0;
  std::string peer_ip;
  int peer_port = 0;
};

// Decides, once the connection is made (or reused) and before any byte of the request is written,
// whether the request may go out on it; a failure stops the request and is its error text.
using PeerCheck = std::function<Result<void>(const ConnectionEnds&)>;

// Which reply bodies the caller reads. Others are received and dropped (they still count
// against the reply's size limit), so a reply nobody reads costs no memory.
enum class Keep { body, success_body, failure_body, nothing };

struct Request {
  Method method = Method::get;
  std::string url;
  std::vector<Header> headers;          // sent in this order
  std::optional<BasicAuth> basic_auth;  // RFC 7617
  std::optional<std::string> body;      // sent with content_type when set
  std::string content_type;
  Keep keep = Keep::body;
  // The body or a header holds a secret (Basic credentials always count as one): no redirect
  // may take the request to another origin, and a reply that names more than one location is
  // not followed.
  bool carries_secret = false;
  // Runs for every connection the request (each of its redirects too) is written on.
  PeerCheck check_peer;
  // A refusal whose body breaks off (or outgrows the reply limit) still gives its status, with an
  // empty body, for callers that quote a refusal's body and read an unreadable one as empty text.
  bool broken_refusal_body_is_empty = false;
};

struct Response {
  int status = 0;
  std::string body;  // empty when the request's Keep drops it
};

struct ClientOptions {
  // A request that runs out of time gives the client's message for its URL; a reply over
  // `max_reply` fails like a broken body.
  Limits limits = limits::service;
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
  // Redirects are followed here, each judged on the very URL that is requested next; they never
  // lead from https to http.
  Result<Response> send(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The message for a reply body that is not the expected JSON (it carries no URL).
inline constexpr const char* decoding_error = "error decoding response body";

}  // namespace zv::http
