// Which proxy a request uses: the environment's, except for loopback hosts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv::http {

// 127.0.0.0/8, ::1 (also written out, or as ::ffff:127.x.y.z), "localhost" and names under
// "localhost". `host` is a URL's host: IPv6 in brackets or bare.
bool is_loopback_host(std::string_view host);

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts that bypass `proxy` (NO_PROXY syntax); empty when unset
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// From ALL_PROXY, HTTP_PROXY (http) or HTTPS_PROXY (https), and NO_PROXY, each in upper or
// lower case (upper case first; an empty value counts as unset). A loopback host never gets a
// proxy, so a secret header for a local service cannot travel to one. Upper-case HTTP_PROXY is
// ignored when REQUEST_METHOD is set (a CGI environment, where a client can set it).
ProxyChoice choose_proxy(std::string_view scheme, std::string_view host, const EnvLookup& env);

// The process environment (std::getenv).
std::optional<std::string> process_env(const char* name);

}  // namespace zv::http
