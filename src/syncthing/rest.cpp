// The one place where a REST request to Syncthing is built: base, key header, limits.
#include "syncthing/rest.hpp"

#include "http/body_text.hpp"
#include "http/status_text.hpp"

namespace zv::syncthing {

http::Client make_client(const Settings& settings) {
  http::ClientOptions options;
  options.limits = settings.limits;
  return http::Client(std::move(options));
}

Result<http::Response> rest_request(http::Client& client, const Settings& settings,
                                    const std::string& api_key, http::Method method,
                                    const std::string& path, http::Keep keep) {
  http::Request request;
  request.method = method;
  request.url = settings.base + path;
  request.headers = {{"X-API-Key", api_key}};
  request.keep = keep;
  request.carries_secret = true;
  return client.send(request);
}

Result<void> put(http::Client& client, const std::string& api_key, const std::string& path,
                 const std::string& json_body, const Settings& settings) {
  http::Request request;
  request.method = http::Method::put;
  request.url = settings.base + path;
  request.headers = {{"X-API-Key", api_key}};
  request.body = json_body;
  request.content_type = "application/json";
  request.keep = http::Keep::failure_body;
  request.carries_secret = true;
  request.broken_refusal_body_is_empty = true;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (response->status >= 200 && response->status <= 299) return {};
  return fail("syncthing_config_error " + http::status_text(response->status) + ": " + http::quoted_body(response->body));
}

}  // namespace zv::syncthing
