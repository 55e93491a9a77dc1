// Each command's failures, with faults injected: not enrolled, no token, Syncthing down or
// refusing, the service answering 500 or unreachable, a configuration folder that cannot be
// written. One recording fake plays both the service and, where its replies matter, Syncthing's
// REST interface (their paths differ).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "commands/harness.hpp"
#include "creds/agent_token.hpp"
#include "creds/config_text.hpp"
#include "http/form_encode.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/syncthing/stand_in.hpp"

namespace zv::commands {
namespace {

using test::FakeService;
using test::Harness;
using test::Reply;
using test::Services;

syncthing::Settings syncthing_at(const std::string& base) {
  syncthing::Settings s;
  s.base = base;
  s.gui_address = base.substr(std::string("http://").size());
  return s;
}

state::FixedValues aimed_at(const std::string& server, const std::string& syncthing) {
  state::FixedValues fixed;
  fixed.server_base = server;
  fixed.syncthing = syncthing_at(syncthing);
  // A short heartbeat pause of 200 ms is used for every harness built by this helper.
  fixed.heartbeat_pause = std::chrono::milliseconds(200);
  return fixed;
}

// A loopback port nothing listens on, so requests to it fail with "error sending request for url
// (...)".
std::string nowhere() { return "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()); }

const std::string status_path = "/rest/db/status";
const std::string scan_path = "/rest/db/scan";
const std::string device_put = "/rest/config/devices/" + std::string(test::happy_server_device_id);
const std::string folder_put = "/rest/config/folders/" + std::string(test::happy_folder_id);

class Failures : public ::testing::Test {
 protected:
  // A harness whose Syncthing is this fake too, reached through a stand-in child that the harness
  // holds, as it holds the Syncthing it launched.
  std::unique_ptr<Harness> with_fake_syncthing(creds::LocalConfig config = {}) {
    auto stand_in = test::StandIn::start(service_.port());
    // This helper returns a value, and gtest's ASSERT only works in void functions, so a failed
    // start throws instead.
    if (!stand_in) throw std::runtime_error(stand_in.error());
    auto h = std::make_unique<Harness>(Services::fake, aimed_at(service_.base_url(), stand_in->base()), std::move(config));
    h->hold_syncthing(stand_in->take_handle());
    return h;
  }

  FakeService service_;
};

TEST_F(Failures, SetSyncFolder) {
  {
    auto held = with_fake_syncthing();
    Harness& h = *held;
    // The missing folder is refused even though the harness is not enrolled; an existing folder
    // then reaches the login check.
    EXPECT_EQ(h.answer("set_sync_folder", R"({"folderPath":"/no/such/folder"})"), "error: not_a_directory")
        << "the folder rule comes before the enrollment";
    nlohmann::json args = {{"folderPath", h.dir().string()}};
    EXPECT_EQ(h.answer("set_sync_folder", args.dump()), "error: not_logged_in");
  }
  auto folder_args = [](const Harness& h) { return nlohmann::json{{"folderPath", (h.dir() / "Sync").string()}}.dump(); };
  {
    SCOPED_TRACE("Syncthing down");
    std::string down = nowhere();
    Harness h(Services::fake, aimed_at(service_.base_url(), down), test::enrolled_config());
    std::filesystem::create_directories(h.dir() / "Sync");
    EXPECT_EQ(h.answer("set_sync_folder", folder_args(h)),
              "error: error sending request for url (" + down + device_put + ")");
    // The .stfolder marker is written before Syncthing is contacted, so it remains after the
    // failure; the path is not stored.
    EXPECT_TRUE(std::filesystem::is_regular_file(h.dir() / "Sync" / ".stfolder")) << "the marker comes first";
    EXPECT_EQ(h.state().local_config.copy().sync_folder_path, "");
  }
  {
    SCOPED_TRACE("Syncthing refuses the device");
    service_.set_reply("PUT", device_put, Reply{500, "bad", "text/plain"});
    auto held = with_fake_syncthing(test::enrolled_config());
    Harness& h = *held;
    std::filesystem::create_directories(h.dir() / "Sync" / ".stfolder");
    EXPECT_EQ(h.answer("set_sync_folder", folder_args(h)),
              "error: syncthing_config_error 500 Internal Server Error: bad");
    EXPECT_TRUE(std::filesystem::is_directory(h.dir() / "Sync" / ".stfolder")) << "an existing marker stays";
    EXPECT_TRUE(service_.requests_to(folder_put).empty());
    // Resetting the rules lets later blocks start from the fake's default replies.
    service_.reset_rules();
  }
  {
    SCOPED_TRACE("configuration folder cannot be written");
    service_.set_reply("PUT", device_put, Reply{200, ""});
    service_.set_reply("PUT", folder_put, Reply{200, ""});
    auto held = with_fake_syncthing(test::enrolled_config());
    Harness& h = *held;
    std::filesystem::create_directories(h.dir() / "Sync");
    h.block_config_dir();
    EXPECT_EQ(h.answer("set_sync_folder", folder_args(h)), "error: " + h.config_dir_error());
    // Both pairing requests went out before the save failed; the path stays unset in memory as
    // well as on disk.
    EXPECT_EQ(service_.requests_to(folder_put).size(), 1u) << "the pairing is done before the save";
    EXPECT_EQ(h.state().local_config.copy().sync_folder_path, "");
  }
}

TEST_F(Failures, StatusAndRescan) {
  {
    SCOPED_TRACE("enrolled without folder: Syncthing is not asked");
    auto held = with_fake_syncthing(test::enrolled_config());
    Harness& h = *held;
    // With no folder, the status is answered from the config alone and the rescan is refused.
    EXPECT_EQ(h.answer("get_sync_status"), R"({"enrolled":true,"has_folder":false})");
    EXPECT_EQ(h.answer("force_rescan"), "error: not_ready");
    EXPECT_TRUE(service_.requests().empty());
  }
  auto with_folder = test::enrolled_config("the-key");
  with_folder.sync_folder_path = "/data/Sync";
  {
    SCOPED_TRACE("Syncthing down");
    std::string down = nowhere();
    Harness h(Services::fake, aimed_at(service_.base_url(), down), with_folder);
    EXPECT_EQ(h.answer("get_sync_status"),
              "error: error sending request for url (" + down + status_path + "?folder=zoderi-folder-1)");
    EXPECT_EQ(h.answer("force_rescan"),
              "error: error sending request for url (" + down + scan_path + "?folder=zoderi-folder-1)");
  }
  {
    SCOPED_TRACE("Syncthing answers");
    service_.set_reply("GET", status_path, Reply{404, "no such folder", "text/plain"});
    service_.set_reply("POST", scan_path, Reply{404, "", "text/plain"});
    auto held = with_fake_syncthing(with_folder);
    Harness& h = *held;
    // A 404 with a plain-text body on status surfaces as a body decoding error, while the rescan
    // reports its status code and reason phrase.
    EXPECT_EQ(h.answer("get_sync_status"), "error: error decoding response body");
    EXPECT_EQ(h.answer("force_rescan"), "error: rescan_failed_404 Not Found");
    service_.set_reply("POST", scan_path, Reply{200, ""});
    EXPECT_EQ(h.answer("force_rescan"), "null");
    auto scans = service_.requests_to(scan_path);
    ASSERT_FALSE(scans.empty());
    EXPECT_EQ(scans.back().target, scan_path + "?folder=zoderi-folder-1");
    // The last scan carries the folder query and the API key from the stored config.
    EXPECT_EQ(scans.back().header("X-API-Key"), "the-key");
    service_.reset_rules();
  }
}

// The values of Syncthing's replies land under the right keys.
TEST_F(Failures, StatusAndDiagnosticsCarrySyncthingsValues) {
  service_.set_reply("GET", status_path,
                     Reply{200, R"({"state":"syncing","globalBytes":10,"inSyncBytes":4,"needBytes":6,)"
                                R"("globalFiles":3,"inSyncFiles":1,"needFiles":2,"other":{}})"});
  service_.set_reply("GET", "/rest/system/connections",
                     Reply{200, R"({"connections":{")" + std::string(test::happy_server_device_id) +
                                    R"(":{"connected":true}}})"});
  auto config = test::enrolled_config();
  config.sync_folder_path = "/data/\"Sync\"";
  auto held = with_fake_syncthing(config);
  Harness& h = *held;
  // Keys come out sorted, renamed to snake_case, and connected is taken from the server device's
  // entry in the connections reply; the quotes in the folder path are escaped.
  EXPECT_EQ(h.answer("get_sync_status"),
            R"({"connected":true,"enrolled":true,"folder_path":"/data/\"Sync\"","global_bytes":10,)"
            R"("global_files":3,"has_folder":true,"in_sync_bytes":4,"in_sync_files":1,"need_bytes":6,)"
            R"("need_files":2,"state":"syncing"})");
  ASSERT_TRUE(creds::save_agent_token(h.storage(), "tok"));
  EXPECT_EQ(h.answer("report_issue", R"({"message":"m"})"), "null");
  auto reports = service_.requests_to(test::report_issue_path);
  ASSERT_EQ(reports.size(), 1u);
  // The third form field, diagnostics, reuses the same status values.
  EXPECT_EQ(reports[0].form().at(2).second,
            R"({"app_version":"0.3.0","connected":true,"device_name":"PC Ana","has_folder":true,)"
            R"("need_files":2,"os":"linux","sync_state":"syncing"})");
}

TEST_F(Failures, Disconnect) {
  const std::string delete_path = "/rest/config/folders/zoderi-folder-1";
  {
    SCOPED_TRACE("not enrolled: nothing happens");
    auto held = with_fake_syncthing();
    Harness& h = *held;
    ASSERT_TRUE(creds::save_agent_token(h.storage(), "tok"));
    EXPECT_EQ(h.answer("disconnect"), "null");
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_EQ(creds::load_agent_token(h.storage()), "tok");
    // Not enrolled: the token stays and config.json is never written.
    EXPECT_EQ(h.config_file_text(), "");
  }
  {
    SCOPED_TRACE("no token: no notice, the rest is done");
    auto held = with_fake_syncthing(test::enrolled_config());
    Harness& h = *held;
    EXPECT_EQ(h.answer("disconnect"), "null");
    EXPECT_TRUE(service_.requests_to(test::disconnect_path).empty());
    // Without a token the service notice is skipped, but the folder removal and the shutdown
    // request are still sent, and the cleared config is saved.
    EXPECT_EQ(service_.requests_to(delete_path).size(), 1u);
    EXPECT_EQ(service_.requests_to("/rest/system/shutdown").size(), 1u);
    EXPECT_EQ(h.state().local_config.copy(), creds::LocalConfig{});
    EXPECT_EQ(h.config_file_text(), creds::file_text(creds::LocalConfig{}));
    service_.clear_requests();
  }
  {
    SCOPED_TRACE("the steps in order: notice, folder removal, then Syncthing asked to shut down");
    auto held = with_fake_syncthing(test::enrolled_config());
    Harness& h = *held;
    ASSERT_TRUE(creds::save_agent_token(h.storage(), "tok"));
    EXPECT_EQ(h.answer("disconnect"), "null");
    std::vector<std::string> order;
    for (const auto& request : service_.requests()) order.push_back(request.method + " " + request.path);
    EXPECT_EQ(order, (std::vector<std::string>{"POST " + std::string(test::disconnect_path), "DELETE " + delete_path,
                                               "POST /rest/system/shutdown"}));
    service_.clear_requests();
  }
  {
    SCOPED_TRACE("empty folder id: no removal");
    auto config = test::enrolled_config();
    config.folder_id.clear();
    auto held = with_fake_syncthing(config);
    Harness& h = *held;
    ASSERT_TRUE(creds::save_agent_token(h.storage(), "tok"));
    EXPECT_EQ(h.answer("disconnect"), "null");
    auto notices = service_.requests_to(test::disconnect_path);
    ASSERT_EQ(notices.size(), 1u);
    // The notice carries only the token, as the password field.
    EXPECT_EQ(notices[0].form(), (std::vector<std::pair<std::string, std::string>>{{"password", "tok"}}));
    EXPECT_TRUE(service_.requests_to("/rest/config/folders/").empty());
    // The token is deleted even though no folder was removed.
    EXPECT_EQ(creds::load_agent_token(h.storage()), std::nullopt);
    service_.clear_requests();
  }
  {
    SCOPED_TRACE("server unreachable, Syncthing down, service answering 500: still null");
    auto config = test::enrolled_config();
    config.sync_folder_path = "/data";
    Harness h(Services::fake, aimed_at(nowhere(), nowhere()), config);
    ASSERT_TRUE(creds::save_agent_token(h.storage(), "tok"));
    // Each failed step is passed over; the command still answers null and clears the config in
    // memory.
    EXPECT_EQ(h.answer("disconnect"), "null");
    EXPECT_EQ(h.state().local_config.copy(), creds::LocalConfig{});
  }
  {
    SCOPED_TRACE("configuration folder cannot be written");
    auto held = with_fake_syncthing(test::enrolled_config());
    Harness& h = *held;
    ASSERT_TRUE(creds::save_agent_token(h.storage(), "tok"));
    h.block_config_dir();
    EXPECT_EQ(h.answer("disconnect"), "error: " + h.config_dir_error());
    // The token is deleted first, so it is already gone when the save fails.
    EXPECT_EQ(creds::load_agent_token(h.storage()), std::nullopt) << "the token goes before the save";
    // The failed save also leaves memory enrolled, so get_sync_status still reports an enrolled
    // agent.
    EXPECT_TRUE(h.state().local_config.copy().enrolled);
    EXPECT_EQ(h.answer("get_sync_status"), R"({"enrolled":true,"has_folder":false})");
  }
}

TEST_F(Failures, ReportIssue) {
  auto with_folder = test::enrolled_config();
  with_folder.sync_folder_path = "/data/Sync";
  {
    auto held = with_fake_syncthing();
    Harness& h = *held;
    EXPECT_EQ(h.answer("report_issue", R"({"message":"m"})"), "error: not_logged_in");
  }
  {
    auto held = with_fake_syncthing(with_folder);
    Harness& h = *held;
    // The missing token is found before Syncthing or the service is asked.
    EXPECT_EQ(h.answer("report_issue", R"({"message":"m"})"), "error: no_agent_token");
    EXPECT_TRUE(service_.requests().empty()) << "neither Syncthing nor the service is asked";
  }
  {
    SCOPED_TRACE("no folder: the status keys are null and Syncthing is not asked");
    auto held = with_fake_syncthing(test::enrolled_config());
    Harness& h = *held;
    // A token with &, =, a blank and + checks that form encoding escapes each field.
    ASSERT_TRUE(creds::save_agent_token(h.storage(), "t&k=n +"));
    service_.set_reply("POST", std::string(test::report_issue_path), Reply{201, ""});
    // Leading and trailing blanks, non-ASCII bytes and a newline must reach the service unchanged.
    const std::string message = "  \xC3\x87" "a ne marche pas\nvraiment  ";
    EXPECT_EQ(h.answer("report_issue", nlohmann::json{{"message", message}}.dump()), "null");
    auto reports = service_.requests_to(test::report_issue_path);
    ASSERT_EQ(reports.size(), 1u);
    const std::string diagnostics =
        R"({"app_version":"0.3.0","connected":null,"device_name":"PC Ana","has_folder":false,)"
        R"("need_files":null,"os":"linux","sync_state":null})";
    EXPECT_EQ(reports[0].body,
              http::form_encode({{"password", "t&k=n +"}, {"message", message}, {"diagnostics", diagnostics}}));
    // The token travels only as the password field, never as an Authorization header.
    EXPECT_EQ(reports[0].header("Authorization"), std::nullopt);
    EXPECT_TRUE(service_.requests_to(status_path).empty());
    service_.reset_rules();
    service_.clear_requests();
  }
  {
    SCOPED_TRACE("a folder but Syncthing down: has_folder true, status keys null; the service's 500");
    Harness h(Services::fake, aimed_at(service_.base_url(), nowhere()), with_folder);
    ASSERT_TRUE(creds::save_agent_token(h.storage(), "tok"));
    service_.set_reply("POST", std::string(test::report_issue_path), Reply{500, "oops"});
    // The reply body "oops" is not part of the error text; only the status code and reason phrase
    // are.
    EXPECT_EQ(h.answer("report_issue", R"({"message":""})"), "error: report_failed_500 Internal Server Error");
    auto reports = service_.requests_to(test::report_issue_path);
    ASSERT_EQ(reports.size(), 1u);
    auto form = reports[0].form();
    ASSERT_EQ(form.size(), 3u);
    // An empty message is still sent as a field, keeping all three fields in their order.
    EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"message", ""}));
    EXPECT_EQ(form[2].second,
              R"({"app_version":"0.3.0","connected":null,"device_name":"PC Ana","has_folder":true,)"
              R"("need_files":null,"os":"linux","sync_state":null})");
    service_.reset_rules();
  }
  {
    SCOPED_TRACE("service unreachable");
    std::string down = nowhere();
    Harness h(Services::fake, aimed_at(down, nowhere()), test::enrolled_config());
    ASSERT_TRUE(creds::save_agent_token(h.storage(), "tok"));
    EXPECT_EQ(h.answer("report_issue", R"({"message":"m"})"),
              "error: error sending request for url (" + down + "/dorodaz/report-issue)");
  }
}

}  // namespace
}  // namespace zv::commands
