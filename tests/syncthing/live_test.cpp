// The module against a real Syncthing on loopback, started the way the agent starts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "creds/config_file.hpp"
#include "creds/storage.hpp"
#include "platform/fake/credential_store.hpp"
#include "platform/fake/known_folders.hpp"
#include "runtime/runtime.hpp"
#include "support/syncthing/foreign_listener.hpp"
#include "support/syncthing/processes.hpp"
#include "support/syncthing/syncthing_home.hpp"
#include "support/syncthing/temp_folder.hpp"
#include "support/syncthing/test_syncthing.hpp"
#include "syncthing/api_key.hpp"
#include "syncthing/earlier_sidecar.hpp"
#include "syncthing/folder_ops.hpp"
#include "syncthing/folder_status.hpp"
#include "syncthing/pairing.hpp"
#include "syncthing/readiness.hpp"
#include "syncthing/sidecar.hpp"

namespace zv::syncthing {
namespace {

using namespace std::chrono_literals;

// A valid device id of nobody running here.
constexpr const char* server_id = "MFZWI3D-BONSGYC-YLTMRWG-C43ENR5-QXGZDMM-FZWI3DP-BONSGYY-LTMRWAD";

// Reads every byte in binary mode, so a key can be searched for anywhere in the file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The agent's side: its configuration folder lies in the test's folder, the agent is this test
// program (the syncthing link lies beside it), and the Syncthing home is prepared for loopback only.
class SidecarTest : public ::testing::Test {
 protected:
  // Each test gets a fresh configuration folder in its own temporary folder, a Syncthing home
  // prepared there, and a free GUI port that settings_ points at.
  void SetUp() override {
    auto config = creds::config_dir(storage_);
    ASSERT_TRUE(config) << config.error();
    auto executable = platform::current_executable();
    ASSERT_TRUE(executable) << executable.error();
    place_ = {*config, *executable};
    home_ = *config / "syncthing";
    // The home gets its own free port apart from the GUI port. The device id returned here is what
    // get_my_id must later report for this home.
    auto id = test::prepare_home(home_, test::free_port());
    ASSERT_TRUE(id) << id.error();
    device_id_ = *id;
    gui_port_ = test::free_port();
    settings_ = test::settings_for_port(gui_port_);
  }

  // Another user's program where one can exist, else one of this user: either way not the child.
  std::unique_ptr<test::ForeignListener> squat_gui_port(std::string listen_once_seen) {
    // The listener takes gui_port_ once a process whose command line contains listen_once_seen
    // appears, so it can win the race against the child.
    auto squatter = test::ForeignListener::start({.port = gui_port_,
                                                  .as_other_user = test::other_user_available(),
                                                  .listen_once_seen = std::move(listen_once_seen)});
    // ASSERT_* cannot be used in a function that returns a value, so the failure is only recorded,
    // and callers then assert on the null pointer.
    if (!squatter) ADD_FAILURE() << squatter.error();
    return squatter ? std::move(*squatter) : nullptr;
  }

  // spawn_sidecar, then wait_ready.
  std::unique_ptr<test::ScopedChild> start(const std::string& key, const test::ExitWatch& watch) {
    // Passes the key and the exit watch's callback, so the watch later sees how this child ended.
    auto child = spawn_sidecar(place_, platform::spawn_child, runtime_, key, settings_, watch.callback());
    EXPECT_TRUE(child) << child.error();
    // Throwing ends the test, because an ASSERT is not allowed in a function that returns a
    // pointer; gtest reports the uncaught exception as a failure.
    if (!child) throw std::runtime_error("spawn_sidecar failed");
    auto scoped = std::make_unique<test::ScopedChild>(std::move(*child));
    // A failed wait is only recorded, so the child is still returned and stays owned by the test.
    const auto ready = wait_ready({key, scoped->pid()}, settings_);
    EXPECT_TRUE(ready) << ready.error();
    return scoped;
  }

  // Declaration order is construction order: the temporary folder comes first because the scoped
  // home and the known folders are rooted in it.
  test::TempFolder temp_;
  test::ScopedHome scoped_home_{temp_.path()};
  platform::FakeKnownFolders folders_{temp_.path() / "known"};
  platform::FakeCredentialStore credentials_;
  // Refers to credentials_ and folders_, so it must stay declared after them.
  creds::Storage storage_{credentials_, folders_};
  runtime::Runtime runtime_;
  SidecarPlace place_;
  std::filesystem::path home_;
  std::string device_id_;
  int gui_port_ = 0;
  Settings settings_;
};

TEST_F(SidecarTest, StartsBesideTheAgentReportsItsIdAndKeepsTheKeyOffItsCommandLineAndConfig) {
  const std::string key = generate_api_key();
  test::ExitWatch watch;
  // start has already waited for readiness with this key, so the calls below reach a listening
  // Syncthing.
  auto child = start(key, watch);
  // The key that Syncthing got from its environment is the one that counts.
  EXPECT_EQ(get_my_id({key, child->pid()}, settings_), device_id_);

  // The home must appear among the child's arguments, while the key reaches it only through its
  // environment: neither the command line nor config.xml may contain it.
  const std::string command_line = test::command_line(child->pid());
  EXPECT_NE(command_line.find(home_.string()), std::string::npos) << command_line;
  EXPECT_EQ(command_line.find(key), std::string::npos) << command_line;
  EXPECT_EQ(read_file(home_ / "config.xml").find(key), std::string::npos);
}

// After SIGKILL the same home and GUI port must be usable again, which shows that no process of
// that home still holds them.
TEST_F(SidecarTest, AKillLeavesNoProcessOfTheHomeAndTheSameHomeAndPortStartAgain) {
  const std::string key = generate_api_key();
  test::ExitWatch first_end;
  auto first = start(key, first_end);
  const int pid = first->pid();
  ASSERT_TRUE(first->kill());
  const auto exit = first_end.wait(30s);
  ASSERT_TRUE(exit);
  // 9 is the number of SIGKILL on Linux, the signal kill sent.
  EXPECT_EQ(exit->signal, 9);
  // Waits until the pid is gone, not just until it has exited, so the agent's exit callback must
  // have reaped it.
  EXPECT_TRUE(test::eventually([&] { return !test::process_exists(pid); }, 10s)) << "zombie " << pid;
  // Scans all processes for the home path, so a leftover grandchild of that home would also show
  // up here.
  EXPECT_EQ(test::processes_with_argument(home_.string()), std::vector<int>{});

  const std::string new_key = generate_api_key();
  test::ExitWatch second_end;
  // A new key on the same home shows that the key lives in the child's environment and not in the
  // home's configuration.
  auto second = start(new_key, second_end);
  EXPECT_EQ(get_my_id({new_key, second->pid()}, settings_), device_id_);
}

TEST_F(SidecarTest, ARestartRequestEndsTheChildWithCode3AndShutdownWith0) {
  const std::string key = generate_api_key();
  test::ExitWatch restart_end;
  auto first = start(key, restart_end);
  http::Client client;
  http::Request restart;
  restart.method = http::Method::post;
  // Sent by hand rather than through the module, so the test can see the child's own restart exit
  // code.
  restart.url = settings_.base + "/rest/system/restart";
  restart.headers = {{"X-API-Key", key}};
  ASSERT_TRUE(client.send(restart));
  const auto restarted = restart_end.wait(30s);
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->code, 3);  // nobody restarts it: the agent's supervisor has to

  test::ExitWatch shutdown_end;
  // A second child from the same home and key, after the first has exited with code 3.
  auto second = start(key, shutdown_end);
  shutdown({key, second->pid()}, settings_);
  const auto shut = shutdown_end.wait(30s);
  ASSERT_TRUE(shut);
  EXPECT_EQ(shut->code, 0);
}

// Bound before the child starts, so the child cannot bind it and exits; listening once the child
// shows in /proc, where every user can read command lines.
TEST_F(SidecarTest, AnAddressTakenBeforeTheChildGetsNoKeyAndEveryCallSaysSo) {
  // The squatter starts listening once the child's command line, which contains home_, shows up,
  // so the squatter holds the port before the child tries to bind it.
  auto squatter = squat_gui_port(home_.string());
  ASSERT_TRUE(squatter);
  const std::string key = generate_api_key();
  test::ExitWatch watch;
  auto child = spawn_sidecar(place_, platform::spawn_child, runtime_, key, settings_, watch.callback());
  ASSERT_TRUE(child) << child.error();
  test::ScopedChild scoped(std::move(*child));
  // From here on, every call meets the squatter's socket rather than Syncthing.
  ASSERT_TRUE(squatter->wait_listening(30s));

  const Instance agent{key, scoped.pid()};
  // Every keyed call must fail with this one text, because the listener on the address does not
  // belong to the child the key was given to.
  const auto refused = fail(address_in_use(settings_));
  // The refusal ends the readiness loop at once rather than counting as one failed attempt.
  EXPECT_EQ(wait_ready(agent, settings_), refused) << "at once, not after 40 attempts";
  EXPECT_EQ(get_my_id(agent, settings_), refused);
  EXPECT_EQ(folder_status(agent, "f", server_id, settings_), refused);
  EXPECT_EQ(rescan(agent, "f", settings_), refused);
  EXPECT_EQ(configure_pairing(agent, server_id, {}, "f", temp_.path().string(), settings_), refused);
  // These two return nothing, so only their connections to the squatter below show that they ran.
  remove_folder(agent, "f", settings_);
  // Seven calls reach the listener: wait_ready, get_my_id, folder_status, rescan,
  // configure_pairing, remove_folder and this shutdown.
  shutdown(agent, settings_);

  // The squatter reports an accept a little after the call has ended.
  EXPECT_TRUE(test::eventually([&] { return squatter->connections() >= 7; }, 10s))
      << squatter->connections() << " connections: each call reached the squatter's listener";
  // The connection was opened and then checked before anything was written, so not even the
  // request line went out.
  EXPECT_EQ(squatter->received(), "") << "not a byte of a request, key or no key";
  const auto exit = watch.wait(30s);
  ASSERT_TRUE(exit);
  // The child could not bind the GUI address and exited with code 1, without ever taking the key.
  EXPECT_EQ(exit->code, 1) << "the child could not bind its address";
}

TEST_F(SidecarTest, TheEarlierRunStopSendsItsKeyOnlyWhenThatSyncthingHoldsTheAddress) {
  // A Syncthing of the agent's home that listens elsewhere, while another program holds the address.
  const std::string key = generate_api_key();
  // No gui_port is given, so this Syncthing of the agent's home listens on an address other than
  // settings_'s.
  auto earlier = test::TestSyncthing::start({.home = home_, .api_key = key});
  ASSERT_TRUE(earlier) << earlier.error();
  auto squatter = squat_gui_port("");
  ASSERT_TRUE(squatter && squatter->wait_listening(30s));

  // Finds the earlier Syncthing of this home, asks about the GUI address, sees that another
  // program holds it, and ends the process without sending the key.
  ASSERT_TRUE(stop_earlier_sidecars(place_, key, settings_));
  EXPECT_TRUE((*earlier)->wait_exit(10s)) << "ended by force, since it could not be asked";
  EXPECT_TRUE(test::eventually([&] { return squatter->connections() >= 1; }, 10s)) << "it was asked about";
  EXPECT_EQ(squatter->received(), "");
}

// Asked first, so it closes its database: a Syncthing that shuts down exits 0, a killed one ends
// by a signal. This test is its parent and sees which.
TEST_F(SidecarTest, TheEarlierRunStopAsksItsSyncthingToShutDownBeforeAnyKill) {
  const std::string key = generate_api_key();
  // This time the earlier Syncthing holds the GUI address itself, so it can be asked to shut down
  // with the key.
  auto earlier = test::TestSyncthing::start({.home = home_, .api_key = key, .gui_port = gui_port_});
  ASSERT_TRUE(earlier) << earlier.error();

  ASSERT_TRUE(stop_earlier_sidecars(place_, key, settings_));
  const auto exit = (*earlier)->wait_exit(30s);
  ASSERT_TRUE(exit) << "it ended";
  // Exit code 0 means it shut down when asked; a kill would have left a signal and no code.
  EXPECT_EQ(exit->code, 0) << "it shut down; ended by signal " << exit->signal.value_or(0);
}

TEST_F(SidecarTest, WithoutSyncthingBesideTheAgentNothingStarts) {
  // No syncthing program lies beside this path, so spawning fails with the operating system's
  // error text.
  place_.executable = temp_.path() / "elsewhere" / "zirora-vavizez";
  const auto child = spawn_sidecar(place_, platform::spawn_child, runtime_, generate_api_key(), settings_);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
  // The home directory exists even though the spawn failed.
  EXPECT_TRUE(std::filesystem::is_directory(home_));
}

// A running Syncthing on free ports with the test's key.
class RunningSyncthingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Started with its own home and ports, so these tests do not need the agent's configuration or
    // credentials.
    auto st = test::TestSyncthing::start(temp_.path() / "st-home");
    ASSERT_TRUE(st) << st.error();
    st_ = std::move(*st);
    // A space and an accented letter in the folder name check that paths pass unaltered through
    // JSON to Syncthing.
    folder_ = temp_.path() / "dossier partagé";
    std::filesystem::create_directories(folder_);
  }

  Instance key() const { return st_->instance(); }
  Settings settings() const { return st_->settings(); }

  test::TempFolder temp_;
  test::ScopedHome scoped_home_{temp_.path()};
  std::unique_ptr<test::TestSyncthing> st_;
  std::filesystem::path folder_;
};

TEST_F(RunningSyncthingTest, PairingPutsTheDeviceAndTheFolderInItsConfiguration) {
  ASSERT_TRUE(configure_pairing(key(), server_id, {"tcp://127.0.0.1:1", "quic://127.0.0.1:2"}, "zoderi-1",
                                folder_.string(), settings()));
  // The marker file Syncthing needs is created in the folder before the configuration is written.
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / ".stfolder"));

  // st_->get reads Syncthing's configuration directly, so the checks below see what Syncthing
  // stored, not what was sent.
  const auto device = st_->get(std::string("/rest/config/devices/") + server_id);
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ((*device)["deviceID"], server_id);
  EXPECT_EQ((*device)["name"], "Zoderi Voroz");
  EXPECT_EQ((*device)["autoAcceptFolders"], false);
  EXPECT_EQ((*device)["addresses"], nlohmann::json({"tcp://127.0.0.1:1", "quic://127.0.0.1:2"}));

  const auto folder = st_->get("/rest/config/folders/zoderi-1");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ((*folder)["id"], "zoderi-1");
  EXPECT_EQ((*folder)["label"], "Zoderi");
  EXPECT_EQ((*folder)["path"], folder_.string());
  EXPECT_EQ((*folder)["type"], "sendreceive");
  EXPECT_EQ((*folder)["fsWatcherEnabled"], true);
  std::vector<std::string> shared_with;
  for (const auto& d : (*folder)["devices"]) shared_with.push_back(d["deviceID"]);
  EXPECT_NE(std::find(shared_with.begin(), shared_with.end(), server_id), shared_with.end());

  // The same pairing again repeats the two writes and succeeds.
  EXPECT_TRUE(configure_pairing(key(), server_id, {}, "zoderi-1", folder_.string(), settings()));
  // Syncthing itself fills an empty address list.
  EXPECT_EQ((*st_->get(std::string("/rest/config/devices/") + server_id))["addresses"], nlohmann::json({"dynamic"}));
}

TEST_F(RunningSyncthingTest, FolderStatusGivesSyncthingsCountsAndRescanAnswers) {
  ASSERT_TRUE(configure_pairing(key(), server_id, {}, "zoderi-1", folder_.string(), settings()));
  // Sizes 5, 1000 and 1 bytes give the 1006 global bytes checked below.
  std::ofstream(folder_ / "a.txt") << "hello";
  std::ofstream(folder_ / "b.txt") << std::string(1000, 'b');
  std::ofstream(folder_ / "c.txt") << "c";
  ASSERT_TRUE(rescan(key(), "zoderi-1", settings()));

  Result<FolderStatus> status = fail("");
  // Scanning is asynchronous, so the status is polled for up to a minute until the folder is idle
  // with all three files counted.
  ASSERT_TRUE(test::eventually(
      [&] {
        status = folder_status(key(), "zoderi-1", server_id, settings());
        return status && status->state == "idle" && status->global_files == 3;
      },
      60s))
      << (status ? status->state : status.error());
  const auto raw = st_->get("/rest/db/status?folder=zoderi-1");
  ASSERT_TRUE(raw);
  // The module's counts must be Syncthing's own numbers, compared field by field against the raw
  // reply.
  EXPECT_EQ(status->global_files, (*raw)["globalFiles"]);
  EXPECT_EQ(status->global_bytes, (*raw)["globalBytes"]);
  EXPECT_EQ(status->in_sync_files, (*raw)["inSyncFiles"]);
  EXPECT_EQ(status->in_sync_bytes, (*raw)["inSyncBytes"]);
  EXPECT_EQ(status->need_files, (*raw)["needFiles"]);
  EXPECT_EQ(status->need_bytes, (*raw)["needBytes"]);
  EXPECT_EQ(status->global_bytes, 1006);
  EXPECT_FALSE(status->connected);  // the server's device runs nowhere

  // An unknown folder gives a 500 to the scan, but its status request fails while decoding the
  // body, because that body is not the expected JSON.
  EXPECT_EQ(rescan(key(), "no-such-folder", settings()), fail("rescan_failed_500 Internal Server Error"));
  EXPECT_EQ(folder_status(key(), "no-such-folder", server_id, settings()), fail("error decoding response body"));
}

TEST_F(RunningSyncthingTest, AWrongKeyGivesTheTextsTheAgentShows) {
  // A key this Syncthing never got, with the real pid, so only the key is wrong.
  const Instance wrong{generate_api_key(), st_->pid()};
  // The health endpoint does not check the key, so readiness succeeds even though every keyed call
  // below fails.
  EXPECT_TRUE(wait_ready(wrong, settings()));  // any answer counts
  EXPECT_EQ(get_my_id(wrong, settings()), fail("error decoding response body"));
  EXPECT_EQ(folder_status(wrong, "f", server_id, settings()), fail("error decoding response body"));
  // Syncthing refuses the wrong key with 403, and each operation phrases that 403 in its own way.
  EXPECT_EQ(rescan(wrong, "f", settings()), fail("rescan_failed_403 Forbidden"));
  EXPECT_EQ(configure_pairing(wrong, server_id, {}, "f", folder_.string(), settings()),
            fail("syncthing_config_error 403 Forbidden: CSRF Error\n"));
}

TEST_F(RunningSyncthingTest, AKilledSyncthingGivesTheClientsMessage) {
  ASSERT_TRUE(configure_pairing(key(), server_id, {}, "zoderi-1", folder_.string(), settings()));
  // Once the process is gone, every request fails at the connection and the client's message names
  // the URL.
  st_->kill();
  const std::string base = settings().base;
  EXPECT_EQ(folder_status(key(), "zoderi-1", server_id, settings()),
            fail("error sending request for url (" + base + "/rest/db/status?folder=zoderi-1)"));
  EXPECT_EQ(rescan(key(), "zoderi-1", settings()),
            fail("error sending request for url (" + base + "/rest/db/scan?folder=zoderi-1)"));
  EXPECT_EQ(get_my_id(key(), settings()), fail("error sending request for url (" + base + "/rest/system/status)"));
  // configure_pairing fails at the device write, its first request, so the folder URL never
  // appears.
  EXPECT_EQ(configure_pairing(key(), server_id, {}, "zoderi-1", folder_.string(), settings()),
            fail("error sending request for url (" + base + "/rest/config/devices/" + server_id + ")"));
  // Returns nothing even when nothing listens; it only has to not throw.
  remove_folder(key(), "zoderi-1", settings());  // reports nothing
}

TEST_F(RunningSyncthingTest, RemoveFolderTakesTheFolderOutOfItsConfiguration) {
  ASSERT_TRUE(configure_pairing(key(), server_id, {}, "zoderi-1", folder_.string(), settings()));
  remove_folder(key(), "zoderi-1", settings());
  const auto folders = st_->get("/rest/config/folders");
  ASSERT_TRUE(folders);
  // An empty array means the folder is gone from the configuration.
  EXPECT_EQ(*folders, nlohmann::json::array());
  EXPECT_TRUE(st_->get(std::string("/rest/config/devices/") + server_id));  // the device stays
}

}  // namespace
}  // namespace zv::syncthing
