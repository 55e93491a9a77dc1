// Hostile peers against the agent's callers: the heartbeat, the first enrollment step, a Syncthing
// REST call and the update download each fail within their bound with their usual text; and the
// limits the product passes are the table's.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "enrollment/server_client.hpp"
#include "heartbeat/heartbeat.hpp"
#include "http/client.hpp"
#include "http/raw_server.hpp"
#include "state/fixed_values.hpp"
#include "support/hostile/hostile_server.hpp"
#include "syncthing/readiness.hpp"
#include "updater/updater.hpp"

namespace zv {
namespace {

using namespace std::chrono_literals;
using test::HostileServer;
using test::Misbehaviour;

// Short limits through the seam; the product's own are checked below.
constexpr http::Limits quick{.connect = 2s, .stall = 2s, .min_rate = 1, .total = 3s, .max_reply = 1 * http::MiB};
constexpr http::Limits quick_package{.connect = 2s, .stall = 1s, .min_rate = 1024, .total = 5s,
                                     .max_reply = 1 * http::MiB};

std::string sending(const std::string& url) { return "error sending request for url (" + url + ")"; }
std::string body(const std::string& url) { return "request or response body error for url (" + url + ")"; }
std::string redirect(const std::string& url) { return "error following redirect for url (" + url + ")"; }

// One caller: its request's path, the call aimed at a base ("http://127.0.0.1:PORT", or https
// with a CA bundle to trust), and whether its request carries a secret.
struct Caller {
  const char* name;
  std::string path;
  std::function<std::string(const std::string& base, const std::string& ca_file)> call;
  bool carries_secret;
  bool over_https;  // Syncthing is plain HTTP on loopback only
};

std::string error_of(const Result<void>& result) { return result ? "succeeded" : result.error(); }
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "succeeded" : result.error();
}

std::vector<Caller> callers() {
  return {
      {"heartbeat", "/dorodaz/heartbeat",
       [](const std::string& base, const std::string& ca) {
         http::ClientOptions options{.limits = quick, .ca_file = ca};
         return error_of(heartbeat::send_heartbeat(base, "agent-token", options));
       },
       true, true},
      {"enrollment", "/app/ocs/v2.php/core/getapppassword?format=json",
       [](const std::string& base, const std::string& ca) {
         http::ClientOptions options{.limits = quick, .ca_file = ca};
         return error_of(enrollment::login_and_enroll(base, "ana", "pw", "PC", "linux", "DEV", options));
       },
       true, true},
      {"enrollment code", "/dorodaz/enroll",
       [](const std::string& base, const std::string& ca) {
         http::Client client(http::ClientOptions{.limits = quick, .ca_file = ca});
         return error_of(enrollment::redeem(client, base, "one-time-code", "PC", "linux", "DEV"));
       },
       true, true},
      {"syncthing", "/rest/system/status",
       [](const std::string& base, const std::string&) {
         syncthing::Settings settings;
         settings.base = base;
         settings.limits = quick;
         // The hostile server listens in this process.
         return error_of(syncthing::get_my_id({"api-key", static_cast<int>(::getpid())}, settings));
       },
       true, false},
      {"update download", "/pkg.deb",
       [](const std::string& base, const std::string& ca) {
         updater::Update update;
         update.download_url = base + "/pkg.deb";
         update.settings.client.ca_file = ca;
         update.settings.package_limits = quick_package;
         return error_of(updater::download_and_verify(update));
       },
       false, true},
  };
}

TEST(HostilePeers, EachCallerFailsWithinItsBoundWithItsText) {
  struct Case {
    Misbehaviour what;
    std::function<std::string(const std::string& url)> text;
  } cases[] = {
      {Misbehaviour::endless_body, body},
      {Misbehaviour::endless_chunked, body},
      {Misbehaviour::trickled_head, sending},
      {Misbehaviour::trickled_body, body},
      {Misbehaviour::huge_length, body},
  };
  for (const auto& caller : callers()) {
    for (const auto& c : cases) {
      HostileServer server(c.what);
      auto start = std::chrono::steady_clock::now();
      std::string error = caller.call(server.url(""), "");
      auto took = std::chrono::steady_clock::now() - start;
      SCOPED_TRACE(std::string(caller.name) + ", misbehaviour " + std::to_string(static_cast<int>(c.what)));
      EXPECT_EQ(error, c.text(server.url(caller.path)));
      EXPECT_LT(took, quick_package.total + 3s);
    }
  }
}

TEST(HostilePeers, ARedirectToAnotherOriginKeepsASecretHome) {
  http::testing::RawServer other([](const std::string&) { return http::testing::plain_reply(404, "nope"); });
  for (const auto& caller : callers()) {
    HostileServer server(Misbehaviour::redirect, other.url("/elsewhere"));
    auto before = other.requests().size();
    std::string error = caller.call(server.url(""), "");
    if (caller.carries_secret) {
      EXPECT_EQ(error, redirect(server.url(caller.path))) << caller.name;
      EXPECT_EQ(other.requests().size(), before) << caller.name;
    } else {
      // Nothing secret in it: followed, and the other origin's status decides.
      EXPECT_EQ(error, "`Download request failed with status: 404 Not Found`") << caller.name;
      EXPECT_EQ(other.requests().size(), before + 1) << caller.name;
    }
  }
}

TEST(HostilePeers, HttpsIsNeverLeftForHttp) {
  http::testing::RawServer plain([](const std::string&) { return http::testing::plain_reply(200, "{}"); });
  test::TlsRedirector secure(plain.url("/down"));
  for (const auto& caller : callers()) {
    if (!caller.over_https) continue;
    const std::string base = secure.url("");
    EXPECT_EQ(caller.call(base, secure.ca_file()), redirect(base + caller.path)) << caller.name;
  }
  EXPECT_TRUE(plain.requests().empty());
}

TEST(HostilePeers, TheProductPassesTheTablesLimits) {
  state::FixedValues fixed;
  EXPECT_EQ(fixed.server_client.limits, http::limits::service);  // enrollment, heartbeat, notice, report
  EXPECT_EQ(heartbeat::Settings{}.client.limits, http::limits::service);
  EXPECT_EQ(fixed.syncthing.limits, http::limits::syncthing);
  EXPECT_EQ(fixed.syncthing.ready_probe_limit, 2s);
  updater::Settings updates;
  EXPECT_EQ(updates.manifest_limits, http::limits::manifest);
  EXPECT_EQ(updates.package_limits, http::limits::package);
}

}  // namespace
}  // namespace zv
