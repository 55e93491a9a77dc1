// "login" against a real Syncthing started beside the test program and the recording fake
// service; the credential store is in memory here so its faults can be played.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/harness.hpp"
#include "creds/agent_token.hpp"
#include "creds/config_text.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/syncthing/processes.hpp"
#include "support/syncthing/syncthing_home.hpp"
#include "support/syncthing/test_syncthing.hpp"

namespace zv::commands {
namespace {

using test::FakeService;
using test::Harness;
using test::Reply;
using test::Services;

// The device name keeps its leading and trailing blanks so the tests can check that it reaches the
// service and the saved record untrimmed.
constexpr const char* ana = R"({"username":"ana","password":"pw","deviceName":" PC Ana "})";

// Aims the fixed values at the given fake service and puts Syncthing on a port from
// test::free_port. The 60-second heartbeat pause keeps heartbeats from repeating within a test
// unless a test shortens it.
state::FixedValues aimed_at(const FakeService& service) {
  state::FixedValues fixed;
  fixed.server_base = service.base_url();
  fixed.syncthing = test::settings_for_port(test::free_port());
  fixed.heartbeat_pause = std::chrono::seconds(60);
  return fixed;
}

// A folder whose "syncthing" is some other program.
std::filesystem::path executable_beside(const std::filesystem::path& dir, const std::filesystem::path& program) {
  std::filesystem::create_directories(dir);
  // An empty program leaves the folder without any "syncthing", so looking for one beside the
  // returned agent path finds nothing.
  if (!program.empty()) std::filesystem::create_symlink(program, dir / "syncthing");
  return dir / "agent";
}

// All three cases share one service, and its empty request log at the end shows that none of them
// reached the server.
TEST(Login, FailuresBeforeTheServerIsAsked) {
  FakeService service;
  {
    SCOPED_TRACE("no syncthing beside the agent");
    Harness h(Services::fake, aimed_at(service));
    h.app().set_executable(executable_beside(h.dir() / "bin", {}));
    // The reply carries the system's own text for a missing file, and no child pid is held
    // afterwards.
    EXPECT_EQ(h.answer("login", ana), "error: No such file or directory (os error 2)");
    EXPECT_EQ(h.held_pid(), 0);
  }
  {
    SCOPED_TRACE("configuration folder cannot be made");
    Harness h(Services::fake, aimed_at(service));
    // The configuration folder is made impossible to create, and the reply must carry the
    // harness's text for that failure.
    h.block_config_dir();
    EXPECT_EQ(h.answer("login", ana), "error: " + h.config_dir_error());
  }
  {
    SCOPED_TRACE("a syncthing that never answers");
    auto fixed = aimed_at(service);
    // Two readiness attempts 50 ms apart bound the wait at about 100 ms. /bin/true ends at once
    // and never answers, so login gives up with syncthing_not_ready.
    fixed.syncthing.ready_attempts = 2;
    fixed.syncthing.ready_pause = std::chrono::milliseconds(50);
    Harness h(Services::fake, fixed);
    h.app().set_executable(executable_beside(h.dir() / "bin", "/bin/true"));
    EXPECT_EQ(h.answer("login", ana), "error: syncthing_not_ready");
  }
  EXPECT_TRUE(service.requests().empty());
}

// A full sign-in: the reply is the reply form of the saved record, and the service sees one
// create-code request and one enroll request before heartbeats begin.
TEST(Login, SignsInAndAnswersTheRecordInReplyForm) {
  FakeService service;
  Harness h(Services::fake, aimed_at(service));
  std::string reply = h.answer("login", ana);

  // The expected record takes its key from the state because the key is made during the login; its
  // length is checked below as 32.
  creds::LocalConfig expected = test::enrolled_config(h.state().local_config.copy().syncthing_api_key);
  expected.device_name = " PC Ana ";  // the happy service echoes the name, blanks included
  EXPECT_EQ(reply, creds::reply_form(expected));
  EXPECT_EQ(h.state().local_config.copy(), expected);
  EXPECT_EQ(expected.syncthing_api_key.size(), 32u);
  EXPECT_EQ(creds::load_agent_token(h.storage()), test::happy_agent_token);

  auto codes = service.requests_to(test::create_code_path);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].form(), (std::vector<std::pair<std::string, std::string>>{{"name", " PC Ana "}, {"os", "linux"}}));
  auto enrolls = service.requests_to(test::enroll_path);
  ASSERT_EQ(enrolls.size(), 1u);
  auto form = enrolls[0].form();
  // The enroll form must have exactly four fields, and the fourth one carries the device id.
  ASSERT_EQ(form.size(), 4u);
  EXPECT_EQ(form[3].first, "syncthing_device_id");
  EXPECT_EQ(form[3].second.size(), 63u) << "the id of the Syncthing this sign-in started";
  EXPECT_TRUE(service.wait_for(test::heartbeat_path, 1, std::chrono::seconds(10)));

  // The key travels in the child's environment only.
  int pid = h.held_pid();
  ASSERT_GT(pid, 0);
  // The child's command line, read through its pid, is searched for the whole key; npos means no
  // argument carries it.
  EXPECT_EQ(test::command_line(pid).find(expected.syncthing_api_key), std::string::npos);
}

// Two failures in a row, first at the app-password step and then at enroll, each leave no record,
// token, file text or Syncthing of this home. A third attempt on the same harness, with default
// rules, then succeeds.
TEST(Login, FailedSignInLeavesNothingAndTheNextOneSucceeds) {
  FakeService service;
  Harness h(Services::fake, aimed_at(service));
  // A 401 on the app-password GET stops the login before the create-code request, which stays
  // unsent.
  service.set_reply("GET", std::string(test::app_password_path), Reply{401, "", "text/plain"});
  EXPECT_EQ(h.answer("login", ana), "error: login_failed_401 Unauthorized");
  EXPECT_TRUE(service.requests_to(test::create_code_path).empty());
  EXPECT_EQ(h.state().local_config.copy(), creds::LocalConfig{});
  EXPECT_EQ(creds::load_agent_token(h.storage()), std::nullopt);
  EXPECT_EQ(h.config_file_text(), "");
  EXPECT_EQ(h.held_pid(), 0) << "the failed attempt stopped the Syncthing it started";
  EXPECT_EQ(h.syncthings_of_home(), std::vector<int>{});

  // reset_rules brings back the happy replies, so the next attempt fails only at the enroll rule
  // set below.
  service.reset_rules();
  service.set_reply("POST", std::string(test::enroll_path), Reply{500, "down for maintenance", "text/plain"});
  // The failing enroll's body follows the status text in the error.
  EXPECT_EQ(h.answer("login", ana), "error: enroll_failed_500 Internal Server Error: down for maintenance");
  EXPECT_EQ(h.state().local_config.copy(), creds::LocalConfig{});
  EXPECT_EQ(h.held_pid(), 0);
  EXPECT_EQ(h.syncthings_of_home(), std::vector<int>{});

  service.reset_rules();
  std::string reply = h.answer("login", ana);
  EXPECT_TRUE(h.state().local_config.copy().enrolled) << reply;
  // Exactly one Syncthing of this home runs after success, and it is the held one.
  EXPECT_EQ(h.syncthings_of_home(), std::vector<int>{h.held_pid()});
}

// Failures after the enroll request, first in the token store and then in the config file. The
// server has enrolled the device, yet the local record stays not enrolled and no Syncthing
// remains.
TEST(Login, TokenStoreFailureAndConfigFailure) {
  FakeService service;
  {
    Harness h(Services::fake, aimed_at(service));
    // From here the fake credential store fails with the given code, and the reply must carry the
    // platform-storage text shown.
    h.fake_credentials()->fail_with(1312);
    EXPECT_EQ(h.answer("login", ana),
              "error: Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
    EXPECT_EQ(service.requests_to(test::enroll_path).size(), 1u) << "the server enrolled the device";
    EXPECT_FALSE(h.state().local_config.copy().enrolled);
    EXPECT_EQ(service.requests_to(test::heartbeat_path).size(), 0u);
    EXPECT_EQ(h.held_pid(), 0) << "a failure after the enrollment stops the Syncthing too";
  }
  {
    Harness h(Services::fake, aimed_at(service));
    // config.json cannot be replaced by a file: a folder holds its name.
    std::filesystem::create_directories(h.config_dir() / "config.json" / "x");
    auto reply = h.answer("login", ana);
    EXPECT_TRUE(reply.starts_with("error: ")) << reply;
    // The token is still stored, so this failure came after the token step.
    EXPECT_EQ(creds::load_agent_token(h.storage()), test::happy_agent_token) << "the token was stored before";
    EXPECT_FALSE(h.state().local_config.copy().enrolled);
    EXPECT_EQ(h.syncthings_of_home(), std::vector<int>{});
  }
  // Half a second with no heartbeat shows that neither failed harness left one running.
  EXPECT_FALSE(service.wait_for(test::heartbeat_path, 1, std::chrono::milliseconds(500)));
}

// Two logins on one harness with a 300 ms heartbeat pause. Each enroll answers its own token,
// token-1 and then token-2, so each heartbeat shows which sign-in sent it.
TEST(Login, ASecondSignInReplacesTheHeartbeatOfTheFirst) {
  FakeService service;
  auto fixed = aimed_at(service);
  fixed.heartbeat_pause = std::chrono::milliseconds(300);
  Harness h(Services::fake, fixed);
  // The counter lives in a shared_ptr so that copies of the lambda share one count. Each call
  // returns the happy enroll body with its agent token replaced by token-<n>.
  service.set_rule("POST", std::string(test::enroll_path), [n = std::make_shared<int>(0)](const test::RecordedRequest&) {
    ++*n;
    std::string body = FakeService::happy_enroll_body("PC");
    auto at = body.find(test::happy_agent_token);
    body.replace(at, test::happy_agent_token.size(), "token-" + std::to_string(*n));
    return Reply{200, body};
  });
  ASSERT_TRUE(h.answer("login", ana).starts_with("{"));
  ASSERT_TRUE(h.answer("login", ana).starts_with("{"));
  // Clearing the log drops the earlier beats; the four beats after it must all carry token-2, so
  // the first sign-in's heartbeat no longer sends.
  service.clear_requests();
  ASSERT_TRUE(service.wait_for(test::heartbeat_path, 4, std::chrono::seconds(10)));
  for (const auto& beat : service.requests_to(test::heartbeat_path)) {
    EXPECT_EQ(beat.form(), (std::vector<std::pair<std::string, std::string>>{{"password", "token-2"}}));
  }
}

}  // namespace
}  // namespace zv::commands
