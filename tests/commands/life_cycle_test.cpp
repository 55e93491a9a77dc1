// The whole life of a device through the command table, JSON in and JSON out: the session's real
// Secret Service, a real Syncthing started beside the test program, the recording fake service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/harness.hpp"
#include "creds/config_text.hpp"
#include "creds/credential_entry.hpp"
#include "http/client.hpp"
#include "http/form_encode.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/session/keyring_session.hpp"
#include "support/syncthing/processes.hpp"
#include "support/syncthing/syncthing_home.hpp"
#include "support/syncthing/test_syncthing.hpp"

namespace zv::commands {
namespace {

using test::FakeService;
using test::Harness;
using test::Services;

// Kept short so beats come quickly; the disconnect test waits four pauses (1.2 s) to show that
// none follow.
constexpr auto beat_pause = std::chrono::milliseconds(300);

class LifeCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ZV_REQUIRE_KEYRING_SESSION();
    state::FixedValues fixed;
    // The service is the recording fake; Syncthing gets its own free port so runs of the tests do
    // not collide.
    fixed.server_base = service_.base_url();
    fixed.syncthing = test::settings_for_port(test::free_port());
    fixed.heartbeat_pause = beat_pause;
    // System mode makes the Harness constructor throw outside the private test session.
    h_ = std::make_unique<Harness>(Services::system, fixed);
    folder_ = h_->home() / "Zoderi";
    std::filesystem::create_directories(folder_);
  }

  // These helpers ASSERT; a fatal failure in a helper returns only from the helper, so the test
  // body runs on.
  void sign_in() {
    std::string reply = h_->answer("login", R"({"username":"ana","password":"s3cret","deviceName":"PC Ana"})");
    ASSERT_TRUE(reply.starts_with("{")) << reply;
  }
  void choose_folder() {
    std::string reply = h_->answer("set_sync_folder", nlohmann::json{{"folderPath", folder_.string()}}.dump());
    ASSERT_TRUE(reply.starts_with("{")) << reply;
  }
  // Read after login: the key is set during sign-in, so a copy taken earlier would differ.
  std::string key() { return h_->state().local_config.copy().syncthing_api_key; }

  // GET on the agent's own Syncthing with its key: the status and the body.
  std::pair<int, std::string> syncthing_get(const std::string& path) {
    http::Client client;
    http::Request request;
    request.url = h_->state().fixed.syncthing.base + path;
    request.headers = {{"X-API-Key", key()}};
    auto response = client.send(request);
    // A transport failure becomes status 0 with the error text as body, so the caller's check on
    // 200 prints why.
    if (!response) return {0, response.error()};
    return {response->status, response->body};
  }

  std::string syncthing_config_xml() {
    std::ifstream in(h_->config_dir() / "syncthing" / "config.xml");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declared before h_, so it is destroyed after the harness has ended its processes and erased
  // its entries.
  FakeService service_;
  std::unique_ptr<Harness> h_;
  std::filesystem::path folder_;
};

TEST_F(LifeCycle, LoginStoresTheRecordTheSecretsAndBeats) {
  std::string reply = h_->answer("login", R"({"username":"ana","password":"s3cret","deviceName":"PC Ana"})");
  // Built with the key read back, since that key is only known once login has made it.
  creds::LocalConfig expected = test::enrolled_config(key());
  EXPECT_EQ(reply, creds::reply_form(expected));
  EXPECT_EQ(h_->config_file_text(), creds::file_text(expected)) << "the file holds an empty key";
  EXPECT_EQ(creds::read_entry(h_->credentials(), creds::agent_token_user), test::happy_agent_token);
  EXPECT_EQ(creds::read_entry(h_->credentials(), creds::api_key_user), key());
  ASSERT_TRUE(service_.wait_for(test::heartbeat_path, 1, std::chrono::seconds(10)));
  // The beat's form carries exactly one field: the stored agent token as password.
  EXPECT_EQ(service_.requests_to(test::heartbeat_path)[0].form(),
            (std::vector<std::pair<std::string, std::string>>{{"password", std::string(test::happy_agent_token)}}));
  // The Syncthing that answers is the one started with the new key.
  auto [status, body] = syncthing_get("/rest/system/status");
  EXPECT_EQ(status, 200) << body;
}

TEST_F(LifeCycle, SetSyncFolderPairsTheFolderInSyncthing) {
  sign_in();
  std::string reply = h_->answer("set_sync_folder", nlohmann::json{{"folderPath", folder_.string()}}.dump());
  creds::LocalConfig expected = test::enrolled_config(key());
  expected.sync_folder_path = folder_.string();
  EXPECT_EQ(reply, creds::reply_form(expected));
  EXPECT_EQ(h_->config_file_text(), creds::file_text(expected));
  // Syncthing's folder marker must exist as a regular, empty file.
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / ".stfolder"));
  EXPECT_EQ(std::filesystem::file_size(folder_ / ".stfolder"), 0u);

  auto [device_status, device] = syncthing_get("/rest/config/devices/" + std::string(test::happy_server_device_id));
  ASSERT_EQ(device_status, 200) << device;
  auto d = nlohmann::json::parse(device);
  EXPECT_EQ(d["name"], "Zoderi Voroz");
  EXPECT_EQ(d["addresses"], nlohmann::json::array({std::string(test::happy_server_address)}));
  auto [folder_status, folder] = syncthing_get("/rest/config/folders/" + std::string(test::happy_folder_id));
  ASSERT_EQ(folder_status, 200) << folder;
  auto f = nlohmann::json::parse(folder);
  EXPECT_EQ(f["path"], folder_.string());
  EXPECT_EQ(f["type"], "sendreceive");
  bool shared_with_server = false;
  // The folder is shared with the server when any device entry carries the server's device ID.
  for (const auto& device : f["devices"]) shared_with_server |= device["deviceID"] == test::happy_server_device_id;
  EXPECT_TRUE(shared_with_server) << folder;
}

TEST_F(LifeCycle, StatusRescanAndReport) {
  sign_in();
  choose_folder();
  // The folderPath argument is ignored: the reply reports the record's folder, as checked below.
  std::string status = h_->answer("get_sync_status", R"({"folderPath":"ignored"})");
  EXPECT_EQ(test::key_order(status),
            (std::vector<std::string>{"connected", "enrolled", "folder_path", "global_bytes", "global_files",
                                      "has_folder", "in_sync_bytes", "in_sync_files", "need_bytes", "need_files",
                                      "state"}))
      << status;
  auto s = nlohmann::json::parse(status);
  EXPECT_EQ(s["connected"], false) << "the fake server's device never connects";
  EXPECT_EQ(s["folder_path"], folder_.string());
  EXPECT_TRUE(s["state"].is_string());
  // No space anywhere means the JSON was dumped compactly.
  EXPECT_EQ(status.find(' '), std::string::npos) << "compact";

  EXPECT_EQ(h_->answer("force_rescan"), "null");

  EXPECT_EQ(h_->answer("report_issue", R"({"message":"Rien ne se synchronise"})"), "null");
  auto reports = service_.requests_to(test::report_issue_path);
  ASSERT_EQ(reports.size(), 1u);
  auto form = reports[0].form();
  // Exactly three fields in this order; the body check below also fixes their order on the wire.
  ASSERT_EQ(form.size(), 3u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"password", std::string(test::happy_agent_token)}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"message", "Rien ne se synchronise"}));
  EXPECT_EQ(form[2].first, "diagnostics");
  EXPECT_EQ(reports[0].body, http::form_encode({form[0], form[1], form[2]}));
  auto diagnostics = nlohmann::json::parse(form[2].second);
  // Diagnostics keys are checked in their written order as well as by value.
  EXPECT_EQ(test::key_order(form[2].second),
            (std::vector<std::string>{"app_version", "connected", "device_name", "has_folder", "need_files", "os",
                                      "sync_state"}));
  EXPECT_EQ(diagnostics["app_version"], "0.3.0");
  EXPECT_EQ(diagnostics["connected"], false);
  EXPECT_EQ(diagnostics["device_name"], "PC Ana");
  EXPECT_EQ(diagnostics["has_folder"], true);
  EXPECT_TRUE(diagnostics["need_files"].is_number_integer());
  EXPECT_EQ(diagnostics["os"], "linux");
  EXPECT_TRUE(diagnostics["sync_state"].is_string());
}

TEST_F(LifeCycle, DisconnectUndoesTheSignIn) {
  sign_in();
  choose_folder();
  int pid = h_->held_pid();
  ASSERT_GT(pid, 0);
  // Waiting for one beat first makes the later "no heartbeat follows" check meaningful.
  ASSERT_TRUE(service_.wait_for(test::heartbeat_path, 1, std::chrono::seconds(10)));

  EXPECT_EQ(h_->answer("disconnect"), "null");
  auto notices = service_.requests_to(test::disconnect_path);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].form(),
            (std::vector<std::pair<std::string, std::string>>{{"password", std::string(test::happy_agent_token)}}));
  // Ended when the answer comes; its entry in /proc goes once the child is reaped, just after.
  EXPECT_TRUE(test::eventually([&] { return !test::process_exists(pid); }, std::chrono::seconds(10)))
      << "the Syncthing process has ended";
  EXPECT_EQ(h_->held_pid(), 0);
  // Disconnect drops the folder from Syncthing's config.xml but leaves the server device there.
  EXPECT_EQ(syncthing_config_xml().find(test::happy_folder_id), std::string::npos) << "the folder was removed";
  EXPECT_NE(syncthing_config_xml().find(test::happy_server_device_id), std::string::npos) << "the device stays";
  EXPECT_EQ(creds::read_entry(h_->credentials(), creds::agent_token_user), std::nullopt);
  EXPECT_EQ(creds::read_entry(h_->credentials(), creds::api_key_user), std::nullopt);
  // The file is reset to the default record's text, not deleted.
  EXPECT_EQ(h_->config_file_text(), creds::file_text(creds::LocalConfig{}));
  EXPECT_EQ(h_->answer("get_local_state"), creds::reply_form(creds::LocalConfig{}));
  EXPECT_EQ(h_->answer("get_sync_status"), R"({"enrolled":false,"has_folder":false})");
  EXPECT_EQ(h_->answer("force_rescan"), "error: not_ready");
  EXPECT_TRUE(std::filesystem::is_directory(folder_)) << "the folder stays";

  auto beats = service_.requests_to(test::heartbeat_path).size();
  // Four beat pauses with no new request show the heartbeat loop has stopped.
  std::this_thread::sleep_for(beat_pause * 4);
  EXPECT_EQ(service_.requests_to(test::heartbeat_path).size(), beats) << "no heartbeat follows";
  for (const auto& beat : service_.requests_to(test::heartbeat_path)) {
    // Every beat was received before the disconnect notice, so none overlapped it.
    EXPECT_LT(beat.received, notices[0].received);
  }
}

}  // namespace
}  // namespace zv::commands
