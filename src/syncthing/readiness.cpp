#include "syncthing/readiness.hpp"

#include <algorithm>
#include <thread>

#include "json/limits.hpp"
#include "json/value.hpp"
#include "syncthing/rest.hpp"

namespace zv::syncthing {

Result<void> wait_ready(const std::string& api_key, const Settings& settings) {
  Settings probe = settings;
  probe.limits.total = settings.ready_probe_limit;
  probe.limits.connect = std::min(probe.limits.connect, settings.ready_probe_limit);
  auto client = make_client(probe);
  for (int attempt = 1; attempt <= settings.ready_attempts; ++attempt) {
    // Any answer counts: this Syncthing has no such path and replies 404 or 403.
    if (rest_request(client, probe, api_key, http::Method::get, "/rest/noauth/health", http::Keep::nothing)) {
      return {};
    }
    std::this_thread::sleep_for(settings.ready_pause);
  }
  return fail("syncthing_not_ready");
}

Result<std::string> get_my_id(const std::string& api_key, const Settings& settings) {
  auto client = make_client(settings);
  auto response = rest_request(client, settings, api_key, http::Method::get, "/rest/system/status");
  if (!response) return fail(response.error());
  auto body = json::parse(response->body, json::limits::syncthing_reply);
  if (!body) return fail(http::decoding_error);
  const json::Value* id = body->find("myID");
  if (id && id->as_string()) return *id->as_string();
  return fail("no_my_id");
}

}  // namespace zv::syncthing
