// Two real Syncthings on loopback: the agent's, started by spawn_sidecar, and one playing the
// service. A file made in the agent's folder must reach the service's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "creds/config_file.hpp"
#include "creds/storage.hpp"
#include "platform/fake/credential_store.hpp"
#include "platform/fake/known_folders.hpp"
#include "runtime/runtime.hpp"
#include "support/syncthing/syncthing_home.hpp"
#include "support/syncthing/temp_folder.hpp"
#include "support/syncthing/test_syncthing.hpp"
#include "syncthing/api_key.hpp"
#include "syncthing/folder_ops.hpp"
#include "syncthing/folder_status.hpp"
#include "syncthing/pairing.hpp"
#include "syncthing/readiness.hpp"
#include "syncthing/sidecar.hpp"

namespace zv::syncthing {
namespace {

using namespace std::chrono_literals;

// Reads the whole file as bytes. A file that does not exist yet gives an empty string, so the
// polling below just keeps waiting.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// First the agent's Syncthing is spawned and awaited. Next its device ID is registered on the
// service with a shared folder, and the pairing is configured. Then a file written locally must
// appear on the service, and the folder status must settle.
TEST(TwoSyncthings, AFileOfTheAgentsFolderReachesTheServiceAndTheStatusSettles) {
  test::TempFolder temp;
  test::ScopedHome scoped_home(temp.path());
  const std::string folder_id = "zoderi-sync-1";

  auto service = test::TestSyncthing::start(temp.path() / "service-home");
  ASSERT_TRUE(service) << service.error();
  const auto service_folder = temp.path() / "service-folder";

  platform::FakeKnownFolders folders(temp.path() / "known");
  platform::FakeCredentialStore credentials;
  creds::Storage storage(credentials, folders);
  runtime::Runtime runtime;
  const auto config = creds::config_dir(storage);
  ASSERT_TRUE(config) << config.error();
  const auto executable = platform::current_executable();
  ASSERT_TRUE(executable) << executable.error();
  // Two separate free ports: agent_listen is the sync listen port written into the home and given
  // to the service for dialing, and the other is the GUI port in settings.
  const int agent_listen = test::free_port();
  ASSERT_TRUE(test::prepare_home(*config / "syncthing", agent_listen));
  const Settings settings = test::settings_for_port(test::free_port());

  // The same key goes to spawn_sidecar and to the Instance used for every later API call.
  const std::string key = generate_api_key();
  auto spawned = spawn_sidecar({*config, *executable}, platform::spawn_child, runtime, key, settings);
  ASSERT_TRUE(spawned) << spawned.error();
  test::ScopedChild child(std::move(*spawned));
  const Instance agent{key, child.pid(), platform::new_loopback_peer_memo()};
  // get_my_id and the pairing calls need the API to answer, so readiness is awaited first.
  ASSERT_TRUE(wait_ready(agent, settings));
  const auto my_id = get_my_id(agent, settings);
  ASSERT_TRUE(my_id) << my_id.error();

  // The service knows the agent before the agent dials, as the real one does after enrollment.
  ASSERT_TRUE((*service)->add_device(*my_id, {"tcp://127.0.0.1:" + std::to_string(agent_listen)}));
  ASSERT_TRUE((*service)->share_folder(folder_id, service_folder, {*my_id}));

  const auto agent_folder = temp.path() / "Mon dossier";
  std::filesystem::create_directories(agent_folder);
  ASSERT_TRUE(configure_pairing(agent, (*service)->device_id(), {(*service)->listen_address()}, folder_id,
                                agent_folder.string(), settings));

  std::ofstream(agent_folder / "rapport.txt") << "bonjour de l'agent";
  // The first rescan is retried until it succeeds, for up to 30 seconds.
  ASSERT_TRUE(test::eventually([&] { return rescan(agent, folder_id, settings).has_value(); }, 30s));

  EXPECT_TRUE(test::eventually(
      [&] {
        (void)rescan(agent, folder_id, settings);
        // Each poll rescans again, ignoring the result, and compares the service's copy byte for
        // byte.
        return read_file(service_folder / "rapport.txt") == "bonjour de l'agent";
      },
      90s));

  // Result needs an initial value, so it starts as a failure. The message streamed after the wait
  // then shows the last state or the last error.
  Result<FolderStatus> status = fail("");
  EXPECT_TRUE(test::eventually(
      [&] {
        status = folder_status(agent, folder_id, (*service)->device_id(), settings);
        // Settled means connected to the service, nothing left to fetch, and a global count of
        // exactly one file.
        return status && status->connected && status->need_files == 0 && status->global_files == 1;
      },
      60s))
      << (status ? status->state : status.error());
}

}  // namespace
}  // namespace zv::syncthing
