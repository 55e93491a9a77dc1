// What every REST call to Syncthing shares: the base, the "X-API-Key" header, the time limits
// and ids placed in a URL.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "http/client.hpp"
#include "syncthing/settings.hpp"

namespace zv::syncthing {

// An id as one path segment or one query value: everything but letters, digits, "-", "_" and
// "~" is percent-encoded, so an id can change neither the path nor the query.
std::string encode_id(std::string_view id);

// A client bounded by settings.limits.
http::Client make_client(const Settings& settings);

// Sends method to settings.base + path with the key; transport failures give the client's text.
Result<http::Response> rest_request(http::Client& client, const Settings& settings,
                                    const std::string& api_key, http::Method method,
                                    const std::string& path);

// PUT of a compact JSON body; a status outside 200..299 gives
// "syncthing_config_error " + status text + ": " + body.
Result<void> put(http::Client& client, const std::string& api_key, const std::string& path,
                 const std::string& json_body, const Settings& settings = {});

}  // namespace zv::syncthing
