// Which redirects the client follows: never from https to http, and never to another origin for
// a request that carries a secret.
#pragma once

#include <string_view>

namespace zv::http {

// `from` is the URL that answered with the redirect, `location` its Location value (absolute or
// relative to `from`). An origin is scheme, host and port (the scheme's default when none).
// A location that does not parse is refused.
bool redirect_allowed(std::string_view from, std::string_view location, bool carries_secret);

}  // namespace zv::http
