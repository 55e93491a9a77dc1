// A stand-in for the Zoderi Voroz service on a free loopback port: it records every request and
// answers by a script, one rule per endpoint. The default script is a service where everything
// succeeds ("happy service"); tests override single endpoints.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::test {

// One request as it reached the service.
struct RecordedRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query exactly as sent, e.g. "/app/ocs/v2.php/core/getapppassword?format=json"
  std::string path;    // the target without its query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;    // the bytes as received
  int client_port = 0; // the sender's port: requests on one connection share it
  std::chrono::steady_clock::time_point received;  // when its head had been read

  // Every value of a header, name compared case-insensitively.
  std::vector<std::string> header_values(std::string_view name) const;
  // The only value of a header; none when it is absent or repeated.
  std::optional<std::string> header(std::string_view name) const;
  // The body read as a URL-encoded form: pairs in order, "+" as a blank, percent escapes decoded.
  std::vector<std::pair<std::string, std::string>> form() const;
};

// How the service answers one request.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // before answering
  bool never_answer = false;           // read the request, then hold it until the service ends
};

// Shorthands for scripts.
Reply reply(int status, std::string body = "", std::string content_type = "application/json");
Reply never_answer();
Reply delayed(std::chrono::milliseconds delay, Reply reply);

using Rule = std::function<Reply(const RecordedRequest&)>;

// The happy script's values.
inline constexpr std::string_view happy_app_password = "app-password-1";
inline constexpr std::string_view happy_code = "ENROLL-CODE-1";
inline constexpr std::string_view happy_agent_token = "agent-token-1";
inline constexpr std::int64_t happy_device_id = 42;
inline constexpr std::string_view happy_folder_id = "zoderi-folder-1";
inline constexpr std::string_view happy_server_device_id =
    "MFZWI3D-BONSGYC-YLTMRWG-C43ENR5-QXGZDMM-FZWI3DP-BONSGYY-LTMRWAD";
inline constexpr std::string_view happy_server_address = "tcp://127.0.0.1:22000";

// Paths of the service's endpoints.
inline constexpr std::string_view app_password_path = "/app/ocs/v2.php/core/getapppassword";
inline constexpr std::string_view create_code_path = "/dorodaz/create-code";
inline constexpr std::string_view enroll_path = "/dorodaz/enroll";
inline constexpr std::string_view heartbeat_path = "/dorodaz/heartbeat";
inline constexpr std::string_view disconnect_path = "/dorodaz/disconnect";
inline constexpr std::string_view report_issue_path = "/dorodaz/report-issue";

class FakeService {
 public:
  // Listens on 127.0.0.1 at a free port with the happy script:
  //   GET  app password  200 {"ocs":{"meta":{...},"data":{"apppassword":happy_app_password}}}
  //   POST create-code   200 {"code":happy_code}
  //   POST enroll        200 happy_enroll_body() (device name echoed from the form)
  //   POST heartbeat     204
  //   POST disconnect    200 {}
  //   POST report-issue  200 {}
  // Any other method or path: 404 with an empty body.
  FakeService();
  ~FakeService();  // releases requests held by never_answer, then stops
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT", no trailing "/"

  // Replaces the rule of one endpoint (method and path without query); thread-safe.
  void set_rule(std::string method, std::string path, Rule rule);
  void set_reply(std::string method, std::string path, Reply reply);
  // Restores the happy script.
  void reset_rules();

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // Waits until `count` requests have reached `path`; false when `timeout` passes first.
  bool wait_for(std::string_view path, std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_requests();

  // The happy enroll reply for a device name, as compact JSON.
  static std::string happy_enroll_body(std::string_view device_name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port where nothing listens (bound, then closed), for "server unreachable" cases.
int unused_loopback_port();

}  // namespace zv::test
