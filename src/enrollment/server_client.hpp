// The agent's side of the service's enrollment protocol: app password, code, enroll, disconnect.
// Every call blocks its caller until the server has answered or the request's bounded time ran
// out; callers run them as tasks on the run time. The module keeps nothing between calls.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "enrollment/enroll_result.hpp"
#include "http/client.hpp"

namespace zv::enrollment {

// GET of the OCS app password with Basic (user, password). Fails with the client's message,
// "login_failed_" + status text, "error decoding response body" or "no_apppassword".
Result<std::string> get_app_password(http::Client& client, std::string_view base, std::string_view user,
                                     std::string_view password);

// POST of "name", "os" with Basic (user, app password). Fails with the client's message,
// "create_code_failed_" + status text, "error decoding response body" or "no_code".
Result<std::string> create_code(http::Client& client, std::string_view base, std::string_view user,
                                std::string_view app_password, std::string_view device_name,
                                std::string_view os);

// POST of "code", "device_name", "os", "syncthing_device_id", no authentication. Fails with the
// client's message, "enroll_failed_" + status text + ": " + the body's quoted prefix, or
// "error decoding response body".
Result<EnrollResult> redeem(http::Client& client, std::string_view base, std::string_view code,
                            std::string_view device_name, std::string_view os,
                            std::string_view syncthing_device_id);

// The three steps on one client of its own; the first failure ends it with that step's text. The app
// password and the code never leave this call. `options` is a test seam (the product passes none).
Result<EnrollResult> login_and_enroll(std::string_view base, std::string_view user, std::string_view password,
                                      std::string_view device_name, std::string_view os,
                                      std::string_view syncthing_device_id,
                                      const http::ClientOptions& options = {});

// Tells the server the device leaves ("password" = the agent token). Every outcome is ignored.
void send_disconnect(std::string_view base, std::string_view agent_token,
                     const http::ClientOptions& options = {});

}  // namespace zv::enrollment
