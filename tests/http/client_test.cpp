// The client against local servers: cpp-httplib for requests and replies, a raw socket server
// for byte-exact requests, proxies and peers that misbehave.
#include "http/client.hpp"

#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "http/form_encode.hpp"
#include "raw_server.hpp"

namespace zv::http {
namespace {

using namespace std::chrono_literals;
using testing::plain_reply;
using testing::RawServer;

// A cpp-httplib server on a free loopback port, run on its own thread.
template <class Server = httplib::Server>
class Fake {
 public:
  template <class... Args>
  explicit Fake(Args&&... args) : server_(std::forward<Args>(args)...) {}
  ~Fake() { stop(); }
  Server& operator*() { return server_; }
  Server* operator->() { return &server_; }

  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  std::string url(const std::string& path, const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Sets or clears environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                      "NO_PROXY", "no_proxy"}) {
      save(name);
      ::unsetenv(name);
    }
    for (auto [name, value] : values) {
      save(name);
      ::setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  void save(const char* name) {
    if (saved_.contains(name)) return;
    const char* v = std::getenv(name);
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

int unused_port() {
  RawServer probe([](const std::string&) { return std::string(); });
  return probe.port();  // closed again when probe ends
}

std::string head_of(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

TEST(HttpClient, MethodsBodiesAndContentTypesReachTheServer) {
  Fake<> fake;
  std::mutex mutex;
  httplib::Request last;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    last = req;
    res.set_content("done", "text/plain");
  };
  fake->Get("/r", record);
  fake->Post("/r", record);
  fake->Put("/r", record);
  fake->Delete("/r", record);
  fake.start();

  struct Case {
    Method method;
    const char* name;
    std::optional<std::string> body;
    std::string content_type;
  } cases[] = {
      {Method::get, "GET", std::nullopt, ""},
      {Method::post, "POST", form_encode({{"user", "a b"}, {"password", "x&y=z+"}}), form_content_type},
      {Method::post, "POST", std::nullopt, ""},
      {Method::put, "PUT", R"({"id":"f"})", "application/json"},
      {Method::del, "DELETE", std::nullopt, ""},
      {Method::del, "DELETE", "a body", "text/plain"},
  };
  Client client;
  for (const auto& c : cases) {
    auto response = client.send({.method = c.method, .url = fake.url("/r"), .body = c.body, .content_type = c.content_type});
    ASSERT_TRUE(response) << c.name << ": " << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "done");
    std::lock_guard lock(mutex);
    EXPECT_EQ(last.method, c.name);
    EXPECT_EQ(last.body, c.body.value_or("")) << c.name;
    EXPECT_EQ(last.get_header_value("Content-Type"), c.content_type) << c.name;
  }
}

TEST(HttpClient, FormBodyIsSentByteForByte) {
  RawServer server([](const std::string&) { return plain_reply(204, ""); });
  Client client;
  auto body = form_encode({{"user", "zoé"}, {"device name", "PC & co = 1+1"}});
  auto response = client.send({.method = Method::post, .url = server.url("/f"), .body = body,
                               .content_type = form_content_type});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 204);
  auto raw = server.requests().at(0);
  EXPECT_TRUE(raw.ends_with("\r\n\r\nuser=zo%C3%A9&device+name=PC+%26+co+%3D+1%2B1")) << raw;
  EXPECT_NE(raw.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("Expect:"), std::string::npos) << raw;
}

TEST(HttpClient, AGetWithABodyStaysAGet) {
  RawServer server([](const std::string&) { return plain_reply(200, ""); });
  ASSERT_TRUE(Client().send({.url = server.url("/g"), .body = "q", .content_type = "text/plain"}));
  auto raw = server.requests().at(0);
  EXPECT_TRUE(raw.starts_with("GET /g HTTP/1.1\r\n")) << raw;
  EXPECT_TRUE(raw.ends_with("\r\n\r\nq")) << raw;
}

TEST(HttpClient, HeadersAreSentInTheirOrder) {
  RawServer server([](const std::string&) { return plain_reply(200, ""); });
  Client client;
  auto response = client.send({.url = server.url("/h"),
                               .headers = {{"X-API-Key", "k"}, {"OCS-APIRequest", "true"}, {"Accept", "application/json"},
                                           {"X-Empty", ""}}});
  ASSERT_TRUE(response) << response.error();
  auto head = head_of(server.requests().at(0));
  auto key = head.find("\r\nX-API-Key: k\r\n");
  auto ocs = head.find("\r\nOCS-APIRequest: true\r\n");
  auto accept = head.find("\r\nAccept: application/json\r\n");
  ASSERT_NE(key, std::string::npos) << head;
  ASSERT_NE(ocs, std::string::npos) << head;
  ASSERT_NE(accept, std::string::npos) << head;
  EXPECT_LT(key, ocs);
  EXPECT_LT(ocs, accept);
  EXPECT_NE(head.find("\r\nX-Empty:"), std::string::npos) << head;
  EXPECT_EQ(head.find("Accept: */*"), std::string::npos) << head;
  EXPECT_TRUE(head.starts_with("GET /h HTTP/1.1\r\n")) << head;
}

TEST(HttpClient, BasicAuthorization) {
  struct Case {
    const char* user;
    const char* password;
    const char* header;
  } cases[] = {
      {"Aladdin", "open sesame", "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"test", "123\xC2\xA3", "Authorization: Basic dGVzdDoxMjPCow=="},  // UTF-8, as RFC 7617 shows
      {"a", "", "Authorization: Basic YTo="},
      {"ab", "c:d", "Authorization: Basic YWI6Yzpk"},
      {"", "pw", "Authorization: Basic OnB3"},  // an empty user name is still sent
      {"", "", "Authorization: Basic Og=="},
  };
  RawServer server([](const std::string&) { return plain_reply(200, ""); });
  Client client;
  for (const auto& c : cases) {
    auto response = client.send({.url = server.url("/a"), .basic_auth = BasicAuth{c.user, c.password}});
    ASSERT_TRUE(response) << response.error();
    auto head = head_of(server.requests().back());
    EXPECT_NE(head.find(std::string("\r\n") + c.header + "\r\n"), std::string::npos) << c.user << "\n" << head;
  }
  ASSERT_TRUE(client.send({.url = server.url("/none")}));
  EXPECT_EQ(server.requests().back().find("Authorization"), std::string::npos);
}

TEST(HttpClient, StatusAndWholeBodyWhateverTheStatus) {
  Fake<> fake;
  std::string big(3'000'000, 'z');
  fake->Get("/teapot", [](const httplib::Request&, httplib::Response& res) {
    res.status = 418;
    res.set_content("short and stout", "text/plain");
  });
  fake->Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
  fake->Get("/none", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  fake.start();
  Client client;
  auto teapot = client.send({.url = fake.url("/teapot")});
  ASSERT_TRUE(teapot) << teapot.error();
  EXPECT_EQ(teapot->status, 418);
  EXPECT_EQ(teapot->body, "short and stout");
  auto large = client.send({.url = fake.url("/big")});
  ASSERT_TRUE(large) << large.error();
  EXPECT_EQ(large->body, big);
  auto empty = client.send({.url = fake.url("/none")});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->status, 204);
  EXPECT_EQ(empty->body, "");
}

TEST(HttpClient, OneClientReusesItsConnection) {
  Fake<> fake;
  std::mutex mutex;
  std::vector<int> ports;
  fake->Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    ports.push_back(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  fake.start();
  Client client;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.send({.url = fake.url("/p")}));
  Client other;
  ASSERT_TRUE(other.send({.url = fake.url("/p")}));
  std::lock_guard lock(mutex);
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
  EXPECT_NE(ports[2], ports[3]);
}

TEST(HttpClient, FollowsRedirects) {
  Fake<> fake;
  fake->Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
  fake->Get("/to", [](const httplib::Request&, httplib::Response& res) { res.set_content("arrived", "text/plain"); });
  fake.start();
  auto response = Client().send({.url = fake.url("/from")});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "arrived");
}

// The peer check sees the connection before a byte of the request goes out, for every request
// of a redirect chain.
TEST(HttpClient, ThePeerCheckSeesEachConnectionBeforeTheRequest) {
  RawServer target([](const std::string&) { return plain_reply(200, "arrived"); });
  RawServer redirector([&](const std::string&) {
    return "HTTP/1.1 302 X\r\nLocation: " + target.url("/to") + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  });
  std::vector<ConnectionEnds> seen;
  Request request{.url = redirector.url("/from"), .check_peer = [&](const ConnectionEnds& ends) -> Result<void> {
                    seen.push_back(ends);
                    return {};
                  }};
  auto response = Client().send(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body, "arrived");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].peer_ip, "127.0.0.1");
  EXPECT_EQ(seen[0].peer_port, redirector.port());
  EXPECT_EQ(seen[1].peer_port, target.port());
  for (const auto& ends : seen) {
    EXPECT_EQ(ends.local_ip, "127.0.0.1");
    EXPECT_GT(ends.local_port, 0);
    EXPECT_NE(ends.local_port, ends.peer_port);
  }
}

TEST(HttpClientErrors, ARefusedPeerGetsNothingAndTheCheckSaysWhy) {
  RawServer server([](const std::string&) { return plain_reply(200, "taken"); });
  int checks = 0;
  Request request{.method = Method::post, .url = server.url("/rest/system/shutdown"),
                  .headers = {{"X-API-Key", "secret"}}, .body = "x", .carries_secret = true,
                  .check_peer = [&](const ConnectionEnds&) -> Result<void> {
                    ++checks;
                    return fail("not the process it was meant for");
                  }};
  auto response = Client().send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "not the process it was meant for");
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientErrors, RefusedConnection) {
  int port = unused_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/rest/system/status";
  auto response = Client().send({.url = url});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "error sending request for url (" + url + ")");
}

TEST(HttpClientErrors, TheUrlInTheMessageIsTheNormalisedOne) {
  int port = unused_port();
  auto response = Client().send({.url = "http://127.0.0.1:" + std::to_string(port)});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/)");
}

TEST(HttpClientErrors, APeerThatAcceptsAndNeverAnswersFailsWithinTheStallLimit) {
  RawServer silent([](const std::string&) { return std::nullopt; });
  ClientOptions options;
  options.limits.stall = 1s;
  auto response = Client(options).send({.url = silent.url("/slow")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "error sending request for url (" + silent.url("/slow") + ")");
}

TEST(HttpClientErrors, APeerThatStopsMidBodyFailsWithinTheStallLimit) {
  RawServer stalled([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart"); },
                    true);
  ClientOptions options;
  options.limits.stall = 1s;
  auto response = Client(options).send({.url = stalled.url("/body")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "request or response body error for url (" + stalled.url("/body") + ")");
}

TEST(HttpClientErrors, TheTotalLimitEndsARequestEarlier) {
  RawServer silent([](const std::string&) { return std::nullopt; });
  ClientOptions options;
  options.limits.total = 300ms;  // the stall limit alone would wait 30 s
  auto response = Client(options).send({.url = silent.url("/rest/noauth/health")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "error sending request for url (" + silent.url("/rest/noauth/health") + ")");
}

TEST(HttpClientErrors, PeerFailures) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;  // what the peer sends before closing
    const char* phrase;
  } cases[] = {
      {"closes without a reply", std::string(), "error sending request"},
      {"garbage instead of HTTP", std::string("hello\r\n\r\n"), "error sending request"},
      {"body cut short", std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"), "request or response body error"},
      {"bad chunked body", std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"), "request or response body error"},
  };
  for (const auto& c : cases) {
    RawServer server([&](const std::string&) { return c.reply; });
    auto response = Client().send({.url = server.url("/x")});
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error(), std::string(c.phrase) + " for url (" + server.url("/x") + ")") << c.name;
  }
}

// Callers that quote a refusal read a body that breaks off as empty text; a success's body is
// still the body error, and so is every broken body without the flag.
TEST(HttpClientErrors, ABrokenRefusalBodyIsEmptyWhereTheCallerAsksForIt) {
  struct Case {
    const char* name;
    std::string reply;
    bool flag;
    int status;  // 0: the body error
  } cases[] = {
      {"refusal cut short", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\nshort", true, 500},
      {"refusal with a bad chunk", "HTTP/1.1 400 Bad Request\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true, 400},
      {"refusal cut short, no flag", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\nshort", false, 0},
      {"success cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", true, 0},
  };
  for (const auto& c : cases) {
    RawServer server([&](const std::string&) { return c.reply; });
    auto response = Client().send({.url = server.url("/x"), .broken_refusal_body_is_empty = c.flag});
    if (c.status == 0) {
      ASSERT_FALSE(response) << c.name;
      EXPECT_EQ(response.error(), "request or response body error for url (" + server.url("/x") + ")") << c.name;
      continue;
    }
    ASSERT_TRUE(response) << c.name << ": " << response.error();
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_EQ(response->body, "") << c.name;
  }
}

// A refusal over the reply limit is read as empty as well: the limit stops it, the status stays.
TEST(HttpClientErrors, ARefusalOverTheReplyLimitIsEmptyWhereTheCallerAsksForIt) {
  RawServer server([](const std::string&) {
    return "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n" + std::string(5000, 'x');
  });
  ClientOptions options;
  options.limits.max_reply = 2048;
  auto response = Client(options).send({.url = server.url("/x"), .broken_refusal_body_is_empty = true});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, "");
}

TEST(HttpClientErrors, RedirectsThatCannotBeFollowed) {
  struct Case {
    const char* name;
    std::string location;
  } cases[] = {
      {"too many redirects", "/loop"},
      {"another scheme", "ftp://127.0.0.1/x"},
  };
  for (const auto& c : cases) {
    RawServer server([&](const std::string&) {
      return "HTTP/1.1 302 Found\r\nLocation: " + c.location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    });
    auto response = Client().send({.url = server.url("/loop")});
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error(), "error following redirect for url (" + server.url("/loop") + ")") << c.name;
  }
}

TEST(HttpClientErrors, AProxyOfAnUnknownSchemeIsASendingError) {
  ScopedEnv env{{"HTTP_PROXY", "gopher2://127.0.0.1:9"}};
  auto response = Client().send({.url = "http://zirora.invalid/"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "error sending request for url (http://zirora.invalid/)");
}

TEST(HttpClientErrors, MalformedUrlsAreBuilderErrors) {
  for (const char* url : {"", "not a url", "http://exa mple.com/", "ftp://example.com/", "http://", "127.0.0.1:8384/x"}) {
    auto response = Client().send({.url = url});
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error(), "builder error") << url;
  }
}

TEST(HttpClientErrors, AHeaderThatWouldSplitTheRequestIsRefused) {
  RawServer server([](const std::string&) { return plain_reply(200, ""); });
  for (Header header : {Header{"X-A", "v\r\nX-Injected: 1"}, Header{"X-A\nB", "v"}, Header{"X:A", "v"}, Header{"", "v"}}) {
    auto response = Client().send({.url = server.url("/"), .headers = {header}});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "builder error for url (" + server.url("/") + ")");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientErrors, TlsToAPlainServerIsASendingError) {
  RawServer plain([](const std::string&) { return plain_reply(200, ""); });
  std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
  auto response = Client().send({.url = url});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "error sending request for url (" + url + ")");
}

class HttpClientTls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zv-http-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                      (dir_ / "key.pem").string() + "' -out '" + (dir_ / "cert.pem").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(HttpClientTls, TrustedCertificateWorksAndAnUntrustedOneIsASendingError) {
  Fake<httplib::SSLServer> fake(file("cert.pem").c_str(), file("key.pem").c_str());
  fake->Get("/s", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  fake.start();

  ClientOptions trusting;
  trusting.ca_file = file("cert.pem");
  auto ok = Client(trusting).send({.url = fake.url("/s", "https")});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->body, "secure");

  auto refused = Client().send({.url = fake.url("/s", "https")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "error sending request for url (" + fake.url("/s", "https") + ")");
}

TEST(HttpClientProxy, UpperCaseHttpProxyIsUsedButNeverForLoopback) {
  RawServer proxy([](const std::string&) { return plain_reply(200, "via proxy"); });
  RawServer direct([](const std::string&) { return plain_reply(200, "direct"); });
  ScopedEnv env{{"HTTP_PROXY", proxy.url("").c_str()}, {"ALL_PROXY", proxy.url("").c_str()}};
  Client client;

  auto far = client.send({.url = "http://zirora.invalid/path?q=1", .headers = {{"X-API-Key", "secret"}}});
  ASSERT_TRUE(far) << far.error();
  EXPECT_EQ(far->body, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].starts_with("GET http://zirora.invalid/path?q=1 HTTP/1.1\r\n")) << proxy.requests()[0];

  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto near = client.send({.url = "http://" + host + ":" + std::to_string(direct.port()) + "/rest",
                             .headers = {{"X-API-Key", "secret"}}});
    ASSERT_TRUE(near) << host << ": " << near.error();
    EXPECT_EQ(near->body, "direct") << host;
  }
  EXPECT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(direct.requests().size(), 2u);
}

TEST(HttpClientProxy, HttpsGoesThroughTheProxyTunnel) {
  RawServer proxy([](const std::string&) { return std::string("HTTP/1.1 200 Connection established\r\n\r\n"); });
  ScopedEnv env{{"HTTPS_PROXY", proxy.url("").c_str()}};
  auto response = Client().send({.url = "https://zirora.invalid/dorodaz/heartbeat"});
  ASSERT_FALSE(response);  // the tunnel closes before TLS
  EXPECT_EQ(response.error(), "error sending request for url (https://zirora.invalid/dorodaz/heartbeat)");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].starts_with("CONNECT zirora.invalid:443 HTTP/1.1\r\n")) << proxy.requests()[0];
}

TEST(HttpClientProxy, LowerCaseAndAllProxyAndNoProxy) {
  RawServer proxy([](const std::string&) { return plain_reply(200, "via proxy"); });
  struct Case {
    const char* name;
    const char* var;
    const char* no_proxy;
    bool through_proxy;
  } cases[] = {
      {"http_proxy", "http_proxy", nullptr, true},
      {"ALL_PROXY", "ALL_PROXY", nullptr, true},
      {"all_proxy", "all_proxy", nullptr, true},
      {"NO_PROXY names the host", "HTTP_PROXY", "zirora.invalid", false},
      {"NO_PROXY names the domain", "HTTP_PROXY", ".invalid", false},
      {"NO_PROXY names another host", "HTTP_PROXY", "example.com", true},
  };
  for (const auto& c : cases) {
    std::string proxy_url = proxy.url("");
    ScopedEnv env = c.no_proxy ? ScopedEnv{{c.var, proxy_url.c_str()}, {"NO_PROXY", c.no_proxy}}
                               : ScopedEnv{{c.var, proxy_url.c_str()}};
    auto before = proxy.requests().size();
    auto response = Client().send({.url = "http://zirora.invalid/"});
    if (c.through_proxy) {
      ASSERT_TRUE(response) << c.name << ": " << response.error();
      EXPECT_EQ(proxy.requests().size(), before + 1) << c.name;
    } else {
      // Direct, and ".invalid" never resolves.
      ASSERT_FALSE(response) << c.name;
      EXPECT_EQ(response.error(), "error sending request for url (http://zirora.invalid/)") << c.name;
      EXPECT_EQ(proxy.requests().size(), before) << c.name;
    }
  }
}

}  // namespace
}  // namespace zv::http
