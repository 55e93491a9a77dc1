/*
 * Waits for a freshly launched Syncthing to answer, then reads its device ID. wait_ready polls an
 * unauthenticated path with short per-attempt limits. It stops at once when the peer check finds
 * another program on the address. get_my_id reads myID from the status reply.
 */
#include "syncthing/readiness.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include "json/limits.hpp"
#include "json/value.hpp"
#include "syncthing/rest.hpp"

namespace zv::syncthing {

Result<void> wait_ready(const Instance& instance, const Settings& settings) {
  Settings probe = settings;
  probe.limits.total = settings.ready_probe_limit;
  // With a probe limit of 500 ms and a connect limit of 2 s, both become 500 ms, so one hung
  // attempt cannot eat the whole wait.
  probe.limits.connect = std::min(probe.limits.connect, settings.ready_probe_limit);
  auto client = make_client(probe);
  for (int attempt = 1; attempt <= settings.ready_attempts; ++attempt) {
    http::Request request = keyed_request(probe, instance, http::Method::get, "/rest/noauth/health", http::Keep::nothing);
    // A listener that is not the child will not become it: the child could not bind the address.
    std::optional<ErrorText> refused;
    // The wrapper keeps the original check and records its refusal, which tells a foreign listener
    // apart from a child that is not listening yet.
    request.check_peer = [&refused, check = std::move(request.check_peer)](const http::ConnectionEnds& ends) {
      auto allowed = check(ends);
      if (!allowed) refused = allowed.error();
      return allowed;
    };
    // Any answer counts: this Syncthing has no such path and replies 404 or 403.
    if (client.send(request)) return {};
    // A refused peer fails with the check's own text instead of trying again.
    if (refused) return fail(*refused);
    std::this_thread::sleep_for(settings.ready_pause);
  }
  // Reached after ready_attempts tries, each followed by ready_pause.
  return fail("syncthing_not_ready");
}

Result<std::string> get_my_id(const Instance& instance, const Settings& settings) {
  auto client = make_client(settings);
  auto response = rest_request(client, settings, instance, http::Method::get, "/rest/system/status");
  if (!response) return fail(response.error());
  auto body = json::parse(response->body, json::limits::syncthing_reply);
  // A body that is not JSON gives the shared decoding error, and a missing or non-string myID
  // gives "no_my_id".
  if (!body) return fail(http::decoding_error);
  const json::Value* id = body->find("myID");
  if (id && id->as_string()) return *id->as_string();
  return fail("no_my_id");
}

}  // namespace zv::syncthing
