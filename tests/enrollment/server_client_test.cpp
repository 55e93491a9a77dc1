// The server client against the recording fake service: request shapes and every failure row.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "enrollment/server_base_url.hpp"
#include "enrollment/server_client.hpp"
#include "support/fake_service/fake_service.hpp"
#include "../http/raw_server.hpp"

namespace zv::enrollment {
namespace {

using test::FakeService;
using test::RecordedRequest;
using test::Reply;

constexpr std::string_view form_type = "application/x-www-form-urlencoded";

class ServerClient : public testing::Test {
 protected:
  FakeService service;
  http::Client client;

  RecordedRequest only_request() {
    auto all = service.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? RecordedRequest{} : all.front();
  }
};

TEST_F(ServerClient, AppPasswordRequestCarriesBasicAndTheOcsHeaders) {
  auto password = get_app_password(client, service.base_url(), "alice", "s3cret");
  ASSERT_TRUE(password.has_value()) << password.error();
  EXPECT_EQ(*password, test::happy_app_password);

  auto request = only_request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/app/ocs/v2.php/core/getapppassword?format=json");
  EXPECT_EQ(request.header("Authorization"), "Basic YWxpY2U6czNjcmV0");
  EXPECT_EQ(request.header("OCS-APIRequest"), "true");
  EXPECT_EQ(request.header_values("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(request.body, "");
}

TEST_F(ServerClient, BasicEncodesUtf8NamesAndColonsInThePassword) {
  ASSERT_TRUE(get_app_password(client, service.base_url(), "élise", "pa:ss wörd").has_value());
  EXPECT_EQ(only_request().header("Authorization"), "Basic w6lsaXNlOnBhOnNzIHfDtnJk");
}

TEST_F(ServerClient, CreateCodeSendsTheFormWithBasicOfTheAppPassword) {
  auto code = create_code(client, service.base_url(), "alice", "app-password-1", "PC de Léa & co=1+2", "linux");
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, test::happy_code);

  auto request = only_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/dorodaz/create-code");
  EXPECT_EQ(request.header("Authorization"), "Basic YWxpY2U6YXBwLXBhc3N3b3JkLTE=");
  EXPECT_EQ(request.header("Content-Type"), form_type);
  EXPECT_EQ(request.body, "name=PC+de+L%C3%A9a+%26+co%3D1%2B2&os=linux");
}

TEST_F(ServerClient, RedeemSendsTheFourPairsWithoutAuthorization) {
  auto result = redeem(client, service.base_url(), "C0DE/+=", "a b", "linux", "ABCDEFG-HIJ");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->device_name, "a b");
  EXPECT_EQ(result->agent_token, test::happy_agent_token);

  auto request = only_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/dorodaz/enroll");
  EXPECT_TRUE(request.header_values("Authorization").empty());
  EXPECT_EQ(request.header("Content-Type"), form_type);
  EXPECT_EQ(request.body, "code=C0DE%2F%2B%3D&device_name=a+b&os=linux&syncthing_device_id=ABCDEFG-HIJ");
}

TEST_F(ServerClient, EmptyDeviceNameIsSentAsAnEmptyValue) {
  ASSERT_TRUE(create_code(client, service.base_url(), "u", "p", "", "linux").has_value());
  ASSERT_TRUE(redeem(client, service.base_url(), "c", "", "linux", "ID").has_value());
  auto all = service.requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].body, "name=&os=linux");
  EXPECT_EQ(all[1].body, "code=c&device_name=&os=linux&syncthing_device_id=ID");
}

TEST_F(ServerClient, TrailingSlashesOfTheBaseAreRemoved) {
  for (std::string suffix : {"", "/", "//"}) {
    SCOPED_TRACE("base suffix \"" + suffix + "\"");
    service.clear_requests();
    auto base = service.base_url() + suffix;
    ASSERT_TRUE(get_app_password(client, base, "u", "p").has_value());
    ASSERT_TRUE(create_code(client, base, "u", "p", "n", "linux").has_value());
    ASSERT_TRUE(redeem(client, base, "c", "n", "linux", "ID").has_value());
    send_disconnect(base, "t");
    auto all = service.requests();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].target, "/app/ocs/v2.php/core/getapppassword?format=json");
    EXPECT_EQ(all[1].target, "/dorodaz/create-code");
    EXPECT_EQ(all[2].target, "/dorodaz/enroll");
    EXPECT_EQ(all[3].target, "/dorodaz/disconnect");
  }
}

TEST(ServerBaseUrl, IsAnOriginWithoutTrailingSlash) {
  auto base = server_base_url();
  EXPECT_FALSE(base.empty());
  EXPECT_FALSE(base.ends_with('/'));
  EXPECT_TRUE(base.starts_with("https://") || base.starts_with("http://")) << base;
}

TEST_F(ServerClient, LoginAndEnrollChainsTheThreeSteps) {
  auto result = login_and_enroll(service.base_url() + "/", "alice", "s3cret", "Bureau", "linux", "MYID");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (EnrollResult{
                         .server_url = "https://voroz.example",
                         .device_id = test::happy_device_id,
                         .device_name = "Bureau",
                         .agent_token = std::string(test::happy_agent_token),
                         .sync_folder = "/srv/zoderi/devices/42",
                         .syncthing = {.folder_id = std::string(test::happy_folder_id),
                                       .server_device_id = std::string(test::happy_server_device_id),
                                       .server_addresses = {std::string(test::happy_server_address)}},
                     }));
  auto all = service.requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].header("Authorization"), "Basic YWxpY2U6czNjcmV0");
  // The app password of step one authenticates step two; the code of step two is redeemed.
  EXPECT_EQ(all[1].header("Authorization"), "Basic YWxpY2U6YXBwLXBhc3N3b3JkLTE=");
  EXPECT_EQ(all[1].body, "name=Bureau&os=linux");
  EXPECT_EQ(all[2].body, "code=ENROLL-CODE-1&device_name=Bureau&os=linux&syncthing_device_id=MYID");
  // One client for the three requests: they share its connection.
  EXPECT_EQ(all[0].client_port, all[1].client_port);
  EXPECT_EQ(all[1].client_port, all[2].client_port);
}

// One scripted reply on one endpoint, and the text that login_and_enroll gives for it.
struct FailureRow {
  const char* name;
  std::string method;
  std::string path;
  Reply reply;
  std::string error;
  std::size_t requests_sent;  // later steps are not sent
};

class LoginAndEnrollFailure : public testing::TestWithParam<FailureRow> {};

TEST_P(LoginAndEnrollFailure, GivesTheStepsText) {
  FakeService service;
  const auto& row = GetParam();
  service.set_reply(row.method, row.path, row.reply);
  auto result = login_and_enroll(service.base_url(), "alice", "s3cret", "Bureau", "linux", "MYID");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), row.error);
  EXPECT_EQ(service.requests().size(), row.requests_sent);
}

Reply json_reply(std::string body) { return test::reply(200, std::move(body)); }
Reply status(int code, std::string body = "") { return test::reply(code, std::move(body), "text/plain"); }
const std::string html = "<!DOCTYPE html><html><body>Bienvenue</body></html>";
const std::string app = std::string(test::app_password_path);
const std::string code = std::string(test::create_code_path);
const std::string enroll = std::string(test::enroll_path);

INSTANTIATE_TEST_SUITE_P(
    Rows, LoginAndEnrollFailure,
    testing::Values(
        FailureRow{"app_password_401", "GET", app, status(401, "nope"), "login_failed_401 Unauthorized", 1},
        FailureRow{"app_password_unknown_status", "GET", app, status(599), "login_failed_599 <unknown status code>", 1},
        FailureRow{"app_password_html", "GET", app, test::reply(200, html, "text/html"),
                   "error decoding response body", 1},
        FailureRow{"app_password_trailing_garbage", "GET", app,
                   json_reply(R"({"ocs":{"data":{"apppassword":"x"}}}x)"), "error decoding response body", 1},
        FailureRow{"app_password_null", "GET", app, json_reply(R"({"ocs":{"data":{"apppassword":null}}})"),
                   "no_apppassword", 1},
        FailureRow{"app_password_number", "GET", app, json_reply(R"({"ocs":{"data":{"apppassword":7}}})"),
                   "no_apppassword", 1},
        FailureRow{"app_password_absent", "GET", app, json_reply(R"({"ocs":{"data":{}}})"), "no_apppassword", 1},
        FailureRow{"app_password_through_a_non_object", "GET", app, json_reply(R"({"ocs":{"data":["apppassword"]}})"),
                   "no_apppassword", 1},
        FailureRow{"app_password_top_level_array", "GET", app, json_reply("[]"), "no_apppassword", 1},
        FailureRow{"create_code_500", "POST", code, status(500, "boom"),
                   "create_code_failed_500 Internal Server Error", 2},
        FailureRow{"create_code_html", "POST", code, test::reply(200, html, "text/html"),
                   "error decoding response body", 2},
        FailureRow{"create_code_number", "POST", code, json_reply(R"({"code":123})"), "no_code", 2},
        FailureRow{"create_code_array", "POST", code, json_reply(R"(["code"])"), "no_code", 2},
        FailureRow{"create_code_null", "POST", code, json_reply(R"({"code":null})"), "no_code", 2},
        FailureRow{"enroll_409_with_body", "POST", enroll, status(409, "device already enrolled\n{\"x\":1}"),
                   "enroll_failed_409 Conflict: device already enrolled\n{\"x\":1}", 3},
        FailureRow{"enroll_409_empty_body", "POST", enroll, status(409), "enroll_failed_409 Conflict: ", 3},
        // A long body is quoted as its first 4 KiB, cut before the character that crosses them.
        FailureRow{"enroll_long_body_quoted_as_a_prefix", "POST", enroll,
                   status(409, std::string(4095, 'a') + "\xC3\xA9" + std::string(100'000, 'b')),
                   "enroll_failed_409 Conflict: " + std::string(4095, 'a'), 3},
        FailureRow{"enroll_body_with_invalid_utf8", "POST", enroll, status(400, "caf\xC3 \xE2\x82 ok\xFF"),
                   "enroll_failed_400 Bad Request: caf\xEF\xBF\xBD \xEF\xBF\xBD ok\xEF\xBF\xBD", 3},
        FailureRow{"enroll_refused_record", "POST", enroll,
                   json_reply(R"({"server_url":"u","device_id":12.0,"device_name":"n","agent_token":"t",)"
                        R"("sync_folder":"s","syncthing":["f","d",[]]})"),
                   "error decoding response body", 3},
        FailureRow{"enroll_html", "POST", enroll, test::reply(200, html, "text/html"),
                   "error decoding response body", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerClientEdges, EmptyAppPasswordIsUsedForTheCode) {
  FakeService service;
  service.set_reply("GET", app, json_reply(R"({"ocs":{"data":{"apppassword":""}}})"));
  ASSERT_TRUE(login_and_enroll(service.base_url(), "alice", "s3cret", "n", "linux", "ID").has_value());
  EXPECT_EQ(service.requests_to(code).at(0).header("Authorization"), "Basic YWxpY2U6");
}

TEST(ServerClientEdges, EmptyCodeAndAnyTwoHundredStatusAreAccepted) {
  FakeService service;
  service.set_reply("POST", code, json_reply(R"({"code":""})"));
  service.set_reply("POST", enroll, test::reply(201, FakeService::happy_enroll_body("n") + "\n"));
  auto result = login_and_enroll(service.base_url(), "alice", "s3cret", "n", "linux", "ID");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(service.requests_to(enroll).at(0).body, "code=&device_name=n&os=linux&syncthing_device_id=ID");
}

TEST(ServerClientEdges, ARefusalWhoseBodyBreaksOffIsQuotedAsEmptyText) {
  http::testing::RawServer server([](const std::string&) {
    return std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\nshort");
  });
  http::Client client;
  auto result = redeem(client, server.url(""), "CODE", "n", "linux", "ID");
  EXPECT_EQ(result, fail("enroll_failed_500 Internal Server Error: "));
}

TEST(ServerClientEdges, UnreachableServerGivesTheClientsMessageWithTheUrl) {
  auto base = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port());
  auto result = login_and_enroll(base + "/", "alice", "s3cret", "n", "linux", "ID");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "error sending request for url (" + base +
                                "/app/ocs/v2.php/core/getapppassword?format=json)");
}

TEST(ServerClientEdges, DisconnectPostsTheTokenAndIgnoresEveryOutcome) {
  FakeService service;
  service.set_reply("POST", std::string(test::disconnect_path), status(500, "down"));
  send_disconnect(service.base_url(), "tok&en=+ 1");
  auto sent = service.requests_to(test::disconnect_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_TRUE(sent[0].header_values("Authorization").empty());
  EXPECT_EQ(sent[0].header("Content-Type"), form_type);
  EXPECT_EQ(sent[0].body, "password=tok%26en%3D%2B+1");

  send_disconnect("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()), "tok");  // returns
}

TEST(ServerClientEdges, HungServerFailsWithinTheLimitAndHoldsNothingElse) {
  FakeService service;
  service.set_reply("GET", app, test::never_answer());
  http::ClientOptions options;
  options.limits.stall = std::chrono::seconds(3);

  auto hung = std::async(std::launch::async, [&] {
    return login_and_enroll(service.base_url(), "alice", "s3cret", "n", "linux", "ID", options);
  });
  ASSERT_TRUE(service.wait_for(app, 1, std::chrono::seconds(10)));
  // While that request hangs, another operation completes.
  http::Client other;
  EXPECT_TRUE(create_code(other, service.base_url(), "u", "p", "n", "linux").has_value());
  EXPECT_EQ(hung.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  ASSERT_EQ(hung.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto result = hung.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().ends_with(" for url (" + service.base_url() +
                                       "/app/ocs/v2.php/core/getapppassword?format=json)"))
      << result.error();
  EXPECT_TRUE(service.requests_to(code).size() == 1u);  // only the other operation's
}

}  // namespace
}  // namespace zv::enrollment
