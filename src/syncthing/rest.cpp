// The one place where a REST request to Syncthing is built: base, key header, limits, peer check.
#include "syncthing/rest.hpp"

#include "http/body_text.hpp"
#include "http/status_text.hpp"

namespace zv::syncthing {

// Only settings.limits is copied into the options; every other client option keeps its default.
http::Client make_client(const Settings& settings) {
  http::ClientOptions options;
  options.limits = settings.limits;
  return http::Client(std::move(options));
}

// Every request carries the key, so none may follow a redirect to another origin.
http::Request keyed_request(const Settings& settings, const Instance& instance, http::Method method,
                            const std::string& path, http::Keep keep) {
  http::Request request;
  request.method = method;
  request.url = settings.base + path;
  request.headers = {{"X-API-Key", instance.api_key}};
  request.keep = keep;
  request.carries_secret = true;
  // The peer check comes from held_by(instance, settings) and is decided once, when the request is
  // built.
  request.check_peer = held_by(instance, settings);
  return request;
}

Result<http::Response> rest_request(http::Client& client, const Settings& settings, const Instance& instance,
                                    http::Method method, const std::string& path, http::Keep keep) {
  return client.send(keyed_request(settings, instance, method, path, keep));
}

Result<void> put(http::Client& client, const Instance& instance, const std::string& path,
                 const std::string& json_body, const Settings& settings) {
  // failure_body is kept so the error below can quote what a refused PUT sent back.
  http::Request request = keyed_request(settings, instance, http::Method::put, path, http::Keep::failure_body);
  request.body = json_body;
  request.content_type = "application/json";
  request.broken_refusal_body_is_empty = true;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  // Any 2xx status counts as success; the body of a successful reply is not read.
  if (response->status >= 200 && response->status <= 299) return {};
  // A transport failure has already returned the client's own text above; only a delivered non-2xx
  // reply gets the syncthing_config_error prefix.
  return fail("syncthing_config_error " + http::status_text(response->status) + ": " + http::quoted_body(response->body));
}

}  // namespace zv::syncthing
