// A libcurl that refuses an option the client sets (as one older than that option does) gets no
// request sent: the request fails with the option's name and no byte reaches the peer. Runs under
// the preloaded library of tests/support/curl_refusals, which refuses the options named in
// ZV_REFUSE_CURL_OPTIONS and records each refusal in ZV_REFUSED_CURL_OPTIONS_LOG.
#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/client.hpp"
#include "raw_server.hpp"
#include "support/session/temp_dir.hpp"

namespace zv::http {
namespace {

using testing::plain_reply;
using testing::RawServer;
using testing::redirect_reply;

constexpr const char* unknown_option = "An unknown option was passed in to libcurl";

// Names the options refused while it lives, and the file where each refusal is recorded.
class Refusing {
 public:
  explicit Refusing(const std::string& options) : log_(dir_.path() / "refused.log") {
    ::setenv("ZV_REFUSE_CURL_OPTIONS", options.c_str(), 1);
    ::setenv("ZV_REFUSED_CURL_OPTIONS_LOG", log_.c_str(), 1);
  }
  ~Refusing() {
    ::unsetenv("ZV_REFUSE_CURL_OPTIONS");
    ::unsetenv("ZV_REFUSED_CURL_OPTIONS_LOG");
  }
  Refusing(const Refusing&) = delete;
  Refusing& operator=(const Refusing&) = delete;

  std::string recorded() const {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  test::TempDir dir_;
  std::filesystem::path log_;
};

std::string refused_text(const std::string& option, const std::string& url) {
  return "libcurl refused option " + option + " (" + unknown_option + ") for url (" + url + ")";
}

// A keyed request whose connection would be checked, as every request to Syncthing is.
Request keyed(const std::string& url) {
  Request request;
  request.url = url;
  request.headers = {{"X-API-Key", "SecretKey0123456789abcdefghijklm"}};
  request.carries_secret = true;
  request.check_peer = [](const ConnectionEnds&) -> Result<void> { return {}; };
  return request;
}

class RefusedOption : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::dlsym(RTLD_DEFAULT, "zv_test_curl_refusals_loaded"), nullptr)
        << "runs under LD_PRELOAD of the curl_refusals library, as ctest starts it";
  }
};

TEST_F(RefusedOption, EachRefusedOptionFailsTheRequestBeforeAnyByteIsSent) {
  const char* options[] = {"CURLOPT_PREREQFUNCTION", "CURLOPT_PREREQDATA", "CURLOPT_PROTOCOLS_STR",
                           "CURLOPT_TIMEOUT_MS"};
  for (const std::string option : options) {
    RawServer server([](const std::string&) { return plain_reply(200, "ok"); });
    Client client;
    Refusing refusing(option);
    const auto response = client.send(keyed(server.url("/rest/system/status")));
    EXPECT_EQ(response, fail(refused_text(option, server.url("/rest/system/status"))));
    EXPECT_EQ(server.connections(), 0) << option;
    EXPECT_EQ(server.bytes_received(), 0u) << option;
    EXPECT_EQ(refusing.recorded(), option + "\n");
  }
}

// Threads that refuse at once each leave whole lines: a test counts them to see requests go on.
TEST_F(RefusedOption, RefusalsInManyThreadsAreRecordedAsWholeLines) {
  constexpr int threads = 8, requests = 100;
  Refusing refusing("CURLOPT_PREREQFUNCTION");
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([] {
      Client client;
      // Refused before any connection, so no server is needed.
      for (int i = 0; i < requests; ++i) (void)client.send(keyed("http://127.0.0.1:9/rest/system/status"));
    });
  }
  for (auto& sender : senders) sender.join();
  std::istringstream lines(refusing.recorded());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) ASSERT_EQ(line, "CURLOPT_PREREQFUNCTION");
  EXPECT_EQ(count, threads * requests);
}

TEST_F(RefusedOption, WithNothingRefusedTheSameRequestGoesThrough) {
  RawServer server([](const std::string&) { return plain_reply(200, "ok"); });
  Client client;
  const auto response = client.send(keyed(server.url("/rest/system/status")));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "ok");
}

// Every hop sets its options again: a redirect is refused too, before its first byte.
TEST_F(RefusedOption, ARedirectWhoseOptionIsRefusedIsNotFollowed) {
  RawServer target([](const std::string&) { return plain_reply(200, "there"); });
  RawServer redirector([&](const std::string&) { return redirect_reply(303, target.url("/there")); });
  Client client;
  // A POST answered with 303 is followed as a GET: only the second hop sets CURLOPT_HTTPGET.
  Refusing refusing("CURLOPT_HTTPGET");
  Request request;
  request.method = Method::post;
  request.url = redirector.url("/from");
  request.body = "a=1";
  request.content_type = "application/x-www-form-urlencoded";
  EXPECT_EQ(client.send(request), fail(refused_text("CURLOPT_HTTPGET", redirector.url("/from"))));
  EXPECT_EQ(redirector.requests().size(), 1u) << "the first hop went out";
  EXPECT_EQ(target.connections(), 0);
}

// A refusal leaves nothing of its request in the handle: the next request of the same client is
// sent with its own headers only.
TEST_F(RefusedOption, AfterARefusalTheClientsNextRequestIsItsOwn) {
  RawServer server([](const std::string&) { return plain_reply(200, "ok"); });
  Client client;
  {
    Refusing refusing("CURLOPT_WRITEFUNCTION");
    Request first = keyed(server.url("/first"));
    first.headers.push_back({"X-First", "1"});
    EXPECT_EQ(client.send(first), fail(refused_text("CURLOPT_WRITEFUNCTION", server.url("/first"))));
  }
  Request second;
  second.url = server.url("/second");
  const auto response = client.send(second);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /second HTTP/1.1\r\n")) << requests[0];
  EXPECT_EQ(requests[0].find("X-First"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("X-API-Key"), std::string::npos) << requests[0];
}

}  // namespace
}  // namespace zv::http
