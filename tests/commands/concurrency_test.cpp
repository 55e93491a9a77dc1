// Commands are not serialised: overlapping calls are each answered, and of two commands that
// replace the record the one that ends last wins, in memory and in config.json alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "commands/harness.hpp"
#include "creds/agent_token.hpp"
#include "creds/config_text.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/syncthing/stand_in.hpp"
#include "support/syncthing/test_syncthing.hpp"

namespace zv::commands {
namespace {

using test::FakeService;
using test::Harness;
using test::Reply;
using test::Services;

TEST(Concurrency, TwoStatusCallsTenMillisecondsApartAreBothAnswered) {
  test::TempFolder tmp;
  test::TestSyncthing::Options options;
  options.home = tmp.path() / "st";
  auto syncthing = test::TestSyncthing::start(options);
  ASSERT_TRUE(syncthing) << syncthing.error();
  std::filesystem::create_directories(tmp.path() / "Sync");
  ASSERT_TRUE((*syncthing)->share_folder("zoderi-folder-1", tmp.path() / "Sync", {}));

  auto config = test::enrolled_config((*syncthing)->api_key());
  config.sync_folder_path = (tmp.path() / "Sync").string();
  state::FixedValues fixed;
  fixed.syncthing = (*syncthing)->settings();
  Harness h(Services::fake, fixed, config);
  h.hold_syncthing((*syncthing)->take_handle());

  auto first = std::async(std::launch::async, [&] { return h.call("get_sync_status"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto second = std::async(std::launch::async, [&] { return h.call("get_sync_status"); });
  for (auto* call : {&first, &second}) {
    auto outcome = call->get();
    EXPECT_EQ(outcome.answers, 1);
    ASSERT_TRUE(outcome.answer && *outcome.answer) << (outcome.answer ? outcome.answer->error() : "");
    EXPECT_EQ(test::key_order(**outcome.answer).size(), 11u) << **outcome.answer;
  }
}

// The fake plays the service and Syncthing's REST interface, so either command can be slowed.
class Race : public ::testing::Test {
 protected:
  void SetUp() override {
    // Syncthing is the fake too, reached through a stand-in child that the harness holds.
    auto stand_in = test::StandIn::start(service_.port());
    ASSERT_TRUE(stand_in) << stand_in.error();
    stand_in_.emplace(std::move(*stand_in));
    fixed_.server_base = service_.base_url();
    fixed_.syncthing.base = stand_in_->base();
    fixed_.syncthing.gui_address = fixed_.syncthing.base.substr(std::string("http://").size());
    service_.set_reply("PUT", "/rest/config/devices/" + std::string(test::happy_server_device_id), Reply{200, ""});
    service_.set_reply("PUT", "/rest/config/folders/" + std::string(test::happy_folder_id), Reply{200, ""});
  }

  // Both commands started 100 ms apart; returns once both answered.
  void race(Harness& h, const std::string& first, const std::string& first_args, const std::string& second,
            const std::string& second_args) {
    auto a = std::async(std::launch::async, [&] { return h.call(first, first_args); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto b = std::async(std::launch::async, [&] { return h.call(second, second_args); });
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra.answer && *ra.answer) << first;
    ASSERT_TRUE(rb.answer && *rb.answer) << second;
  }

  void expect_memory_matches_disk(Harness& h, const creds::LocalConfig& expected) {
    creds::LocalConfig memory = h.state().local_config.copy();
    EXPECT_EQ(memory, expected);
    EXPECT_EQ(h.config_file_text(), creds::file_text(memory));
  }

  FakeService service_;
  std::optional<test::StandIn> stand_in_;
  state::FixedValues fixed_;
};

// "disconnect" stops the Syncthing that set_sync_folder's pairing is talking to: the pairing
// fails, and the withdrawn record stays, in memory and on disk.
TEST_F(Race, ASetSyncFolderCutOffByDisconnectLeavesTheRecordWithdrawn) {
  // The pairing's first request is answered only once the disconnect has answered: the disconnect
  // runs while that request is open, and only its stop of the child can end the request early.
  const std::string device_path = "/rest/config/devices/" + std::string(test::happy_server_device_id);
  std::promise<void> disconnected;
  service_.set_rule("PUT", device_path, [answered = disconnected.get_future().share()](const test::RecordedRequest&) {
    answered.wait_for(std::chrono::seconds(20));
    return Reply{200, ""};
  });
  Harness h(Services::fake, fixed_, test::enrolled_config("k"));
  h.hold_syncthing(stand_in_->take_handle());
  ASSERT_TRUE(creds::save_agent_token(h.storage(), "tok"));
  std::filesystem::create_directories(h.dir() / "Sync");
  auto pairing = std::async(std::launch::async, [&] {
    return h.call("set_sync_folder", nlohmann::json{{"folderPath", (h.dir() / "Sync").string()}}.dump());
  });
  // A disconnect that ended before the pairing began would fail it as well, cutting off nothing.
  ASSERT_TRUE(service_.wait_for(device_path, 1, std::chrono::seconds(10))) << "the pairing never reached Syncthing";
  EXPECT_EQ(h.answer("disconnect"), "null");
  disconnected.set_value();
  auto paired = pairing.get();
  ASSERT_TRUE(paired.answer);
  EXPECT_FALSE(*paired.answer) << "the pairing outlived the Syncthing it paired with";
  expect_memory_matches_disk(h, creds::LocalConfig{});
}

TEST_F(Race, DisconnectEndingLastWins) {
  service_.set_reply("POST", std::string(test::disconnect_path), Reply{200, "{}", "application/json",
                                                                       std::chrono::milliseconds(800)});
  Harness h(Services::fake, fixed_, test::enrolled_config("k"));
  h.hold_syncthing(stand_in_->take_handle());
  ASSERT_TRUE(creds::save_agent_token(h.storage(), "tok"));
  std::filesystem::create_directories(h.dir() / "Sync");
  race(h, "disconnect", "{}", "set_sync_folder", nlohmann::json{{"folderPath", (h.dir() / "Sync").string()}}.dump());
  expect_memory_matches_disk(h, creds::LocalConfig{});
}

}  // namespace
}  // namespace zv::commands
