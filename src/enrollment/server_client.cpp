// The enrollment requests: each builds its request, sends it and turns the reply into a value or
// one error text.
#include "enrollment/server_client.hpp"

#include <utility>

#include "enrollment/reply_json.hpp"
#include "http/base_url.hpp"
#include "http/body_text.hpp"
#include "http/form_encode.hpp"
#include "http/status_text.hpp"
#include "json/value.hpp"

namespace zv::enrollment {
namespace {

// The query asks the server for a JSON reply, which parse_reply requires.
constexpr std::string_view app_password_path = "/app/ocs/v2.php/core/getapppassword?format=json";
constexpr std::string_view create_code_path = "/dorodaz/create-code";
constexpr std::string_view enroll_path = "/dorodaz/enroll";
constexpr std::string_view disconnect_path = "/dorodaz/disconnect";

bool is_success(int status) { return status >= 200 && status <= 299; }

// The base is trimmed first, so "x/" and "x" give the same URL.
std::string url(std::string_view base, std::string_view path) { return http::trim_base(base) + std::string(path); }

// Callers add authentication and what to keep from the reply afterwards.
http::Request form_post(std::string url, const std::vector<http::FormPair>& pairs) {
  http::Request request;
  request.method = http::Method::post;
  request.url = std::move(url);
  request.body = http::form_encode(pairs);
  request.content_type = http::form_content_type;
  return request;
}

// The last member of that key wins, as in an ordinary JSON object; nullptr when absent or when
// `value` is no object.
const json::Value* member(const json::Value* value, std::string_view key) {
  // A null input gives null, so lookups can be chained and stop at the first missing level.
  if (!value || !value->as_object()) return nullptr;
  const json::Value* found = nullptr;
  for (const auto& m : *value->as_object()) {
    if (m.key == key) found = &m.value;
  }
  return found;
}

}  // namespace

Result<std::string> get_app_password(http::Client& client, std::string_view base, std::string_view user,
                                     std::string_view password) {
  http::Request request;
  request.method = http::Method::get;
  request.url = url(base, app_password_path);
  // The client counts Basic credentials as a secret, so the redirect rule keeps them to this
  // origin.
  request.basic_auth = http::BasicAuth{std::string(user), std::string(password)};
  request.headers = {{"OCS-APIRequest", "true"}, {"Accept", "application/json"}};
  // Only a 2xx body is kept; a failure text is built from the status alone.
  request.keep = http::Keep::success_body;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (!is_success(response->status)) return fail("login_failed_" + http::status_text(response->status));
  auto reply = parse_reply(response->body);
  if (!reply) return fail(reply.error());
  // Reads ocs.data.apppassword; a missing level anywhere gives null.
  const json::Value* value = member(member(member(&*reply, "ocs"), "data"), "apppassword");
  // A present but non-string value fails the same way as a missing one.
  if (!value || !value->as_string()) return fail("no_apppassword");
  return *value->as_string();
}

Result<std::string> create_code(http::Client& client, std::string_view base, std::string_view user,
                                std::string_view app_password, std::string_view device_name,
                                std::string_view os) {
  auto request = form_post(url(base, create_code_path), {{"name", std::string(device_name)}, {"os", std::string(os)}});
  // The app password from get_app_password replaces the account password from here on.
  request.basic_auth = http::BasicAuth{std::string(user), std::string(app_password)};
  request.keep = http::Keep::success_body;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (!is_success(response->status)) return fail("create_code_failed_" + http::status_text(response->status));
  auto reply = parse_reply(response->body);
  if (!reply) return fail(reply.error());
  const json::Value* code = member(&*reply, "code");
  // Only a string "code" member is accepted; any other type counts as missing.
  if (!code || !code->as_string()) return fail("no_code");
  return *code->as_string();
}

Result<EnrollResult> redeem(http::Client& client, std::string_view base, std::string_view code,
                            std::string_view device_name, std::string_view os,
                            std::string_view syncthing_device_id) {
  // No Basic credentials: the one-time code is what authenticates this request.
  auto request = form_post(url(base, enroll_path), {{"code", std::string(code)},
                                                    {"device_name", std::string(device_name)},
                                                    {"os", std::string(os)},
                                                    {"syncthing_device_id", std::string(syncthing_device_id)}});
  // The one-time code is a secret: it stays with this origin.
  request.carries_secret = true;
  // If a non-2xx body breaks off after it began, the client returns the status with an empty body
  // rather than a transport error, so the failure text below still names the status.
  request.broken_refusal_body_is_empty = true;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (!is_success(response->status)) {
    // quoted_body cuts the body to a bounded prefix on a character boundary.
    return fail("enroll_failed_" + http::status_text(response->status) + ": " + http::quoted_body(response->body));
  }
  // A 2xx body must pass the strict reader, or only the decoding message is returned.
  return read_enroll_result(response->body);
}

Result<EnrollResult> login_and_enroll(std::string_view base, std::string_view user, std::string_view password,
                                      std::string_view device_name, std::string_view os,
                                      std::string_view syncthing_device_id, const http::ClientOptions& options) {
  // All three steps share this client, so its connection can be reused between them.
  http::Client client(options);
  auto app_password = get_app_password(client, base, user, password);
  if (!app_password) return fail(app_password.error());
  auto code = create_code(client, base, user, *app_password, device_name, os);
  if (!code) return fail(code.error());
  // Each step runs only after the previous one succeeded; the code never leaves this call.
  return redeem(client, base, *code, device_name, os, syncthing_device_id);
}

void send_disconnect(std::string_view base, std::string_view agent_token, const http::ClientOptions& options) {
  http::Client client(options);
  // The token travels as the form field "password", not as Basic credentials.
  auto request = form_post(url(base, disconnect_path), {{"password", std::string(agent_token)}});
  // No body is kept, whatever the status.
  request.keep = http::Keep::nothing;
  request.carries_secret = true;
  // The notice is best effort: neither a failure nor the status changes anything.
  (void)client.send(request);
}

}  // namespace zv::enrollment
