// The REST operations against a fake Syncthing: what each request looks like, and the replies
// a real Syncthing does not give.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/syncthing/temp_folder.hpp"
#include "syncthing/fake_syncthing.hpp"
#include "syncthing/folder_ops.hpp"
#include "syncthing/folder_status.hpp"
#include "syncthing/pairing.hpp"
#include "syncthing/readiness.hpp"
#include "syncthing/rest.hpp"
#include "../http/raw_server.hpp"

namespace zv::syncthing {
namespace {

using test::FakeReply;
using test::FakeSyncthing;

// Each request must carry this value in X-API-Key.
constexpr const char* key = "KEY123";
// The fake listens in this very process.
const Instance here{key, static_cast<int>(::getpid()), nullptr};

TEST(FolderStatusRequests, TwoGetsWithTheKeyAndTheFolderIdAsOneQueryValue) {
  FakeSyncthing fake;
  fake.script("/rest/db/status", {200, R"({"state":"idle","globalFiles":3,"needBytes":-3})"});
  fake.script("/rest/system/connections", {200, R"({"connections":{"SRV/1":{"connected":true}}})"});
  // The folder id holds every character that could break a query. It must arrive as one encoded
  // value, "/" as %2F, "?" as %3F, "#" as %23, "&" as %26, "=" as %3D and space as %20, while "."
  // stays as it is.
  const auto status = folder_status(here, "a/b?c#d&e=f g.", "SRV/1", fake.settings());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->state, "idle");
  EXPECT_EQ(status->global_files, 3);
  // A negative count is passed through unchanged, which shows that the field is signed and not
  // range-checked.
  EXPECT_EQ(status->need_bytes, -3);
  EXPECT_TRUE(status->connected);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/rest/db/status?folder=a%2Fb%3Fc%23d%26e%3Df%20g.");
  EXPECT_EQ(requests[0].api_key, key);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/rest/system/connections");
  EXPECT_EQ(requests[1].api_key, key);
}

TEST(FolderStatusRequests, StatusesAreNotTestedOnlyTheBodies) {
  FakeSyncthing fake;
  // The error statuses are ignored: the 500 body still fills the result, and the 403 only leaves
  // connected false.
  fake.script("/rest/db/status", {500, R"({"state":"error","needFiles":1})"});
  fake.script("/rest/system/connections", {403, "CSRF Error", "text/plain"});
  const auto status = folder_status(here, "f", "SRV", fake.settings());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->state, "error");
  EXPECT_EQ(status->need_files, 1);
  EXPECT_FALSE(status->connected);  // a connections body that is not JSON is not reported
}

TEST(FolderStatusRequests, AStatusBodyThatIsNotJsonEndsBeforeTheConnections) {
  FakeSyncthing fake;
  fake.script("/rest/db/status", {404, "no such folder", "text/plain"});
  fake.script("/rest/system/connections", {200, "{}"});
  const auto status = folder_status(here, "f", "SRV", fake.settings());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "error decoding response body");
  // Only the status request was sent; the error stopped the call before it asked for connections.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(FolderStatusRequests, AnObjectWithoutTheMembersGivesTheDefaults) {
  FakeSyncthing fake;
  fake.script("/rest/db/status", {200, R"({"unexpected":1})"});
  fake.script("/rest/system/connections", {200, R"({"connections":{}})"});
  const auto status = folder_status(here, "f", "SRV", fake.settings());
  ASSERT_TRUE(status);
  // Every member absent from the JSON keeps its default, and an empty connections object leaves
  // connected false.
  EXPECT_EQ(*status, FolderStatus{});
}

TEST(MyId, OnlyATextAtMyIdCounts) {
  struct Case {
    const char* name;
    FakeReply reply;
    Result<std::string> expected;
  };
  // Only a JSON string at the exact key myID is accepted. A number, null, a key with different
  // capitals or an array gives no_my_id, and a body that is not JSON fails to decode.
  const Case cases[] = {
      {"text", {200, R"({"myID":"ABC-DEF"})"}, "ABC-DEF"},
      {"text under another status", {500, R"({"myID":"ABC"})"}, "ABC"},
      {"number", {200, R"({"myID":7})"}, fail("no_my_id")},
      {"null", {200, R"({"myID":null})"}, fail("no_my_id")},
      {"absent", {200, R"({"myId":"ABC"})"}, fail("no_my_id")},
      {"array", {200, R"(["ABC"])"}, fail("no_my_id")},
      {"plain-text refusal", {403, "CSRF Error", "text/plain"}, fail("error decoding response body")},
  };
  for (const auto& c : cases) {
    // A fresh fake per case, so requests().at(0) is always this case's own request.
    FakeSyncthing fake;
    fake.script("/rest/system/status", c.reply);
    EXPECT_EQ(get_my_id(here, fake.settings()), c.expected) << c.name;
    EXPECT_EQ(fake.requests().at(0).api_key, key) << c.name;
  }
}

TEST(WaitReady, AnyAnswerCounts) {
  // Readiness needs only an HTTP answer, whatever its status, and takes exactly one request when
  // the first attempt is answered.
  for (int status : {200, 401, 403, 404, 500}) {
    FakeSyncthing fake;
    fake.script("/rest/noauth/health", {status, "x", "text/plain"});
    EXPECT_TRUE(wait_ready(here, fake.settings())) << status;
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/rest/noauth/health");
    EXPECT_EQ(requests[0].api_key, key);
  }
}

TEST(WaitReady, NothingListeningGivesSyncthingNotReadyAfterTheAttempts) {
  // The temporary fake is destroyed at the end of this statement, leaving settings that point at a
  // closed port with its three short attempts.
  auto settings = FakeSyncthing().settings();  // its port is free again once it is gone
  EXPECT_EQ(wait_ready(here, settings), fail("syncthing_not_ready"));
}

class PairingTest : public ::testing::Test {
 protected:
  test::TempFolder temp_;
  // A space in the folder name checks that the path reaches the folder object unaltered.
  std::filesystem::path folder_ = temp_.path() / "Zoderi dossier";
  void SetUp() override { std::filesystem::create_directories(folder_); }
};

TEST_F(PairingTest, MarkerThenDeviceThenFolder) {
  FakeSyncthing fake;
  // Scripts must use the encoded path as sent. An unencoded "?" or "#" would have split the
  // target, and an unencoded "/" would have added a path segment.
  fake.script("/rest/config/devices/SRV%2F1", {200, ""});
  fake.script("/rest/config/folders/f%3F1%23%26", {200, ""});
  // The device id and folder id are each encoded as a single path segment.
  ASSERT_TRUE(configure_pairing(here, "SRV/1", {"tcp://10.0.0.1:22000"}, "f?1#&", folder_.string(), fake.settings()));

  EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / ".stfolder"));
  // The marker is created empty, and before either request is sent.
  EXPECT_EQ(std::filesystem::file_size(folder_ / ".stfolder"), 0u);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/rest/config/devices/SRV%2F1");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].api_key, key);
  EXPECT_EQ(requests[0].body, device_object("SRV/1", {"tcp://10.0.0.1:22000"}));
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].target, "/rest/config/folders/f%3F1%23%26");
  EXPECT_EQ(requests[1].body, folder_object("SRV/1", "f?1#&", folder_.string()));
}

TEST_F(PairingTest, AnExistingMarkerIsLeftUnchanged) {
  FakeSyncthing fake;
  fake.script("/rest/config/devices/SRV", {200, ""});
  fake.script("/rest/config/folders/f", {200, ""});
  { std::ofstream(folder_ / ".stfolder") << "kept"; }
  ASSERT_TRUE(configure_pairing(here, "SRV", {}, "f", folder_.string(), fake.settings()));
  // Still 4 bytes: an existing marker file is not rewritten.
  EXPECT_EQ(std::filesystem::file_size(folder_ / ".stfolder"), 4u);

  std::filesystem::remove(folder_ / ".stfolder");
  std::filesystem::create_directory(folder_ / ".stfolder");
  // A directory named .stfolder also counts as an existing marker.
  ASSERT_TRUE(configure_pairing(here, "SRV", {}, "f", folder_.string(), fake.settings()));
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / ".stfolder"));
}

TEST_F(PairingTest, ARefusedDeviceStopsBeforeTheFolder) {
  FakeSyncthing fake;
  fake.script("/rest/config/devices/SRV", {400, "invalid device ID\n", "text/plain"});
  fake.script("/rest/config/folders/f", {200, ""});
  EXPECT_EQ(configure_pairing(here, "SRV", {}, "f", folder_.string(), fake.settings()),
            fail("syncthing_config_error 400 Bad Request: invalid device ID\n"));
  // The folder request is never sent once the device write is refused.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(PairingTest, ALongRefusalIsQuotedAsItsFirstKibibytes) {
  FakeSyncthing fake;
  // A body of 4096 r's followed by a million s's: only the first 4096 bytes, all r's, appear in
  // the error text.
  fake.script("/rest/config/devices/SRV", {400, std::string(4096, 'r') + std::string(1'000'000, 's'), "text/plain"});
  EXPECT_EQ(configure_pairing(here, "SRV", {}, "f", folder_.string(), fake.settings()),
            fail("syncthing_config_error 400 Bad Request: " + std::string(4096, 'r')));
}

TEST(Put, ARefusalWhoseBodyBreaksOffIsQuotedAsEmptyText) {
  http::testing::RawServer server([](const std::string&) {
    // Content-Length promises 100 bytes but only 5 arrive, so the body cannot be read in full.
    return std::string("HTTP/1.1 400 Bad Request\r\nContent-Length: 100\r\n\r\nshort");
  });
  Settings settings;
  settings.base = server.url("");
  auto client = make_client(settings);
  // The partial body is dropped and the status is still reported.
  EXPECT_EQ(put(client, here, "/rest/config/devices/SRV", "{}", settings), fail("syncthing_config_error 400 Bad Request: "));
}

TEST_F(PairingTest, ARefusedFolderNamesItsStatusAndBody) {
  FakeSyncthing fake;
  fake.script("/rest/config/devices/SRV", {200, ""});
  fake.script("/rest/config/folders/f", {599, "", "text/plain"});
  EXPECT_EQ(configure_pairing(here, "SRV", {}, "f", folder_.string(), fake.settings()),
            fail("syncthing_config_error 599 <unknown status code>: "));
}

TEST_F(PairingTest, AMarkerThatCannotBeWrittenSendsNothing) {
  FakeSyncthing fake;
  const auto missing = folder_ / "absent";
  // The folder does not exist, so the marker cannot be written and pairing ends before any
  // request.
  const auto result = configure_pairing(here, "SRV", {}, "f", missing.string(), fake.settings());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  // Nothing is scripted, so any request would have been recorded with a 404.
  EXPECT_TRUE(fake.requests().empty());
}

TEST(Rescan, PostWithTheFolderAsQueryValue) {
  FakeSyncthing fake;
  fake.script("/rest/db/scan", {200, ""});
  // The folder id travels as an encoded query value on a POST, like the status request.
  EXPECT_TRUE(rescan(here, "a&b=c", fake.settings()));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/rest/db/scan?folder=a%26b%3Dc");
  EXPECT_EQ(requests[0].api_key, key);
}

TEST(Rescan, AnotherStatusGivesRescanFailedWithItsText) {
  // Each of these statuses, including a redirect, is a failure whose text is made from the code
  // and its reason phrase.
  for (auto [status, text] : {std::pair{404, "rescan_failed_404 Not Found"},
                              std::pair{500, "rescan_failed_500 Internal Server Error"},
                              std::pair{301, "rescan_failed_301 Moved Permanently"}}) {
    FakeSyncthing fake;
    fake.script("/rest/db/scan", {status, "x", "text/plain"});
    EXPECT_EQ(rescan(here, "f", fake.settings()), fail(text));
  }
}

TEST(RemoveFolderAndShutdown, OneRequestEachWhateverTheAnswer) {
  FakeSyncthing fake;
  fake.script("/rest/system/shutdown", {500, ""});
  // Nothing is scripted for the folder path, so the fake answers 404; like the 500 to shutdown, it
  // is not reported.
  remove_folder(here, "x/y", fake.settings());
  shutdown(here, fake.settings());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/rest/config/folders/x%2Fy");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/rest/system/shutdown");
  EXPECT_EQ(requests[1].api_key, key);

  auto gone = FakeSyncthing().settings();
  // Calls on a closed port also end quietly.
  remove_folder(here, "f", gone);  // nothing listening: returns without a report
  shutdown(here, gone);
}

TEST(Proxy, RequestsToSyncthingOnLoopbackNeverGoThroughAProxy) {
  FakeSyncthing fake;
  fake.script("/rest/system/status", {200, R"({"myID":"ME"})"});
  // A proxy that refuses everything: a request sent through it would fail.
  const auto dead_proxy = FakeSyncthing().settings().base;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) setenv(name, dead_proxy.c_str(), 1);
  const auto id = get_my_id(here, fake.settings());
  // The variables are removed before the EXPECT, so a failure does not leave them set for later
  // tests.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  EXPECT_EQ(id, "ME");
}

TEST(Unreachable, TheClientsMessageNamesTheUrlButNeverTheKey) {
  auto gone = FakeSyncthing().settings();
  const std::string url = gone.base + "/rest/db/status?folder=f";
  const auto status = folder_status(here, "f", "SRV", gone);
  ASSERT_FALSE(status);
  // The message names the whole URL with its query, while the key travels only in a header and
  // never appears.
  EXPECT_EQ(status.error(), "error sending request for url (" + url + ")");
  EXPECT_EQ(rescan(here, "f", gone).error(), "error sending request for url (" + gone.base + "/rest/db/scan?folder=f)");
  EXPECT_EQ(get_my_id(here, gone).error(), "error sending request for url (" + gone.base + "/rest/system/status)");
}

}  // namespace
}  // namespace zv::syncthing
