// What every REST call to Syncthing shares: the base, the "X-API-Key" header, the time limits, and
// the check that the key reaches only the Syncthing it is meant for.
// Ids placed in a URL go through http's encode_path_segment / encode_query_value.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "http/client.hpp"
#include "syncthing/instance.hpp"
#include "syncthing/settings.hpp"

namespace zv::syncthing {

// A client bounded by settings.limits.
http::Client make_client(const Settings& settings);

// Method to settings.base + path with the instance's key; written only on a connection whose far
// end `instance.pid` holds. `keep` names the bodies the caller reads.
http::Request keyed_request(const Settings& settings, const Instance& instance, http::Method method,
                            const std::string& path, http::Keep keep = http::Keep::body);

// Sends keyed_request(...); transport failures give the client's text, a connection to another
// program address_in_use(settings).
Result<http::Response> rest_request(http::Client& client, const Settings& settings, const Instance& instance,
                                    http::Method method, const std::string& path,
                                    http::Keep keep = http::Keep::body);

// PUT of a compact JSON body; a status outside 200..299 gives
// "syncthing_config_error " + status text + ": " + the body's quoted prefix.
Result<void> put(http::Client& client, const Instance& instance, const std::string& path,
                 const std::string& json_body, const Settings& settings = {});

}  // namespace zv::syncthing
