// What every REST call to Syncthing shares: the base, the "X-API-Key" header and the time limits.
// Ids placed in a URL go through http's encode_path_segment / encode_query_value.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "http/client.hpp"
#include "syncthing/settings.hpp"

namespace zv::syncthing {

// A client bounded by settings.limits.
http::Client make_client(const Settings& settings);

// Sends method to settings.base + path with the key; transport failures give the client's text.
// `keep` names the bodies the caller reads.
Result<http::Response> rest_request(http::Client& client, const Settings& settings,
                                    const std::string& api_key, http::Method method,
                                    const std::string& path, http::Keep keep = http::Keep::body);

// PUT of a compact JSON body; a status outside 200..299 gives
// "syncthing_config_error " + status text + ": " + the body's quoted prefix.
Result<void> put(http::Client& client, const std::string& api_key, const std::string& path,
                 const std::string& json_body, const Settings& settings = {});

}  // namespace zv::syncthing
