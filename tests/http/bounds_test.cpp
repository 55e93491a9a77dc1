// What the client holds and how long it waits, against hostile loopback peers: reply sizes, the
// bodies it keeps, the total deadline, the redirect rule and the quoted prefix of a body.
#include <sys/resource.h>

#include <chrono>

#include <gtest/gtest.h>

#include "http/body_text.hpp"
#include "http/client.hpp"
#include "http/redirect_rule.hpp"
#include "raw_server.hpp"
#include "support/hostile/hostile_server.hpp"

namespace zv::http {
namespace {

using namespace std::chrono_literals;
using test::HostileServer;
using test::Misbehaviour;
using testing::plain_reply;
using testing::RawServer;

// AddressSanitizer's quarantine keeps freed blocks, so every doubling of a kept body stays
// counted: the growth says something only without it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool rss_tells_what_is_held = false;
#else
constexpr bool rss_tells_what_is_held = true;
#endif

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string body_error(const std::string& url) { return "request or response body error for url (" + url + ")"; }

TEST(HttpBounds, AnEndlessReplyStopsAtItsLimitAndTheProcessStaysSmall) {
  // The real service row: 4 MiB. The first request pays for libcurl's and OpenSSL's set-up.
  RawServer warm([](const std::string&) { return plain_reply(200, "{}"); });
  ASSERT_TRUE(Client().send({.url = warm.url()}));
  for (Keep keep : {Keep::body, Keep::nothing}) {
    for (Misbehaviour what : {Misbehaviour::endless_body, Misbehaviour::endless_chunked}) {
      HostileServer server(what);
      long before = peak_rss_kib();
      auto start = std::chrono::steady_clock::now();
      auto response = Client().send({.url = server.url("/flood"), .keep = keep});
      auto took = std::chrono::steady_clock::now() - start;
      long grown_mib = (peak_rss_kib() - before) / 1024;
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), body_error(server.url("/flood")));
      EXPECT_LT(took, 20s);
      // A kept body may reach the 4 MiB limit; a dropped one holds nothing.
      if (rss_tells_what_is_held) {
        EXPECT_LE(grown_mib, keep == Keep::body ? 12 : 4) << "grew by " << grown_mib << " MiB";
      }
    }
  }
}

TEST(HttpBounds, SlowPeersEndAtTheTotalDeadline) {
  struct Case {
    Misbehaviour what;
    const char* phrase;
  } cases[] = {
      {Misbehaviour::trickled_head, "error sending request"},
      {Misbehaviour::trickled_body, "request or response body error"},
  };
  ClientOptions options;
  options.limits.total = 2s;  // 2 bytes a second pass the minimum rate of 1
  for (const auto& c : cases) {
    HostileServer server(c.what);
    auto start = std::chrono::steady_clock::now();
    auto response = Client(options).send({.url = server.url("/slow")});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), std::string(c.phrase) + " for url (" + server.url("/slow") + ")");
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 10s);
  }
}

TEST(HttpBounds, BelowTheMinimumRateARequestEndsAfterTheStallTime) {
  HostileServer server(Misbehaviour::trickled_body);
  ClientOptions options;
  options.limits.min_rate = 100;
  options.limits.stall = 1s;
  auto start = std::chrono::steady_clock::now();
  auto response = Client(options).send({.url = server.url("/slow")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), body_error(server.url("/slow")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(HttpBounds, AnAnnouncedLengthOverTheLimitFailsAtOnce) {
  HostileServer server(Misbehaviour::huge_length);
  auto start = std::chrono::steady_clock::now();
  auto response = Client().send({.url = server.url("/huge"), .keep = Keep::nothing});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), body_error(server.url("/huge")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HttpBounds, AReplyJustUnderTheLimitIsKept) {
  const std::string body(1000, 'b');
  RawServer server([&](const std::string&) { return plain_reply(200, body); });
  ClientOptions options;
  options.limits.max_reply = 1200;  // the head is about 60 bytes
  auto fits = Client(options).send({.url = server.url()});
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->body, body);
  options.limits.max_reply = 900;
  auto over = Client(options).send({.url = server.url()});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), body_error(server.url()));
}

TEST(HttpBounds, OnlyTheBodiesTheCallerReadsAreKept) {
  RawServer server([](const std::string& raw) {
    return raw.starts_with("GET /ok ") ? plain_reply(200, "fine") : plain_reply(404, "missing");
  });
  struct Case {
    Keep keep;
    const char* ok;
    const char* missing;
  } cases[] = {
      {Keep::body, "fine", "missing"},
      {Keep::success_body, "fine", ""},
      {Keep::failure_body, "", "missing"},
      {Keep::nothing, "", ""},
  };
  Client client;
  for (const auto& c : cases) {
    auto ok = client.send({.url = server.url("/ok"), .keep = c.keep});
    auto missing = client.send({.url = server.url("/missing"), .keep = c.keep});
    ASSERT_TRUE(ok && missing);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, c.ok);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, c.missing);
  }
}

TEST(HttpBounds, TheRedirectRule) {
  struct Case {
    const char* from;
    const char* location;
    bool secret;
    bool allowed;
  } cases[] = {
      {"https://a.example/x", "/y", true, true},
      {"https://a.example/x", "y?z=1", true, true},
      {"https://a.example/x", "https://A.EXAMPLE:443/y", true, true},
      {"https://a.example/x", "https://b.example/y", false, true},
      {"https://a.example/x", "https://b.example/y", true, false},
      {"https://a.example/x", "//b.example/y", true, false},
      {"https://a.example/x", "https://a.example:8443/y", true, false},
      {"https://a.example/x", "http://a.example/y", false, false},
      {"https://a.example/x", "http://a.example/y", true, false},
      {"http://a.example/x", "https://a.example/y", false, true},
      {"http://a.example/x", "https://a.example/y", true, false},
      {"http://127.0.0.1:8384/rest", "http://localhost:8384/rest", true, false},
      {"http://127.0.0.1:8384/rest", "http://127.0.0.1:8385/rest", true, false},
      {"https://a.example/x", "http://exa mple/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redirect_allowed(c.from, c.location, c.secret), c.allowed)
        << c.from << " -> " << c.location << (c.secret ? " with a secret" : "");
  }
}

TEST(HttpBounds, ASecretIsNotCarriedToAnotherOrigin) {
  RawServer other([](const std::string&) { return plain_reply(200, "elsewhere"); });
  HostileServer redirector(Misbehaviour::redirect, other.url("/taken"));
  struct Case {
    const char* name;
    Request request;
    bool follows;
  } cases[] = {
      {"Basic credentials", {.url = redirector.url("/a"), .basic_auth = BasicAuth{"ana", "pw"}}, false},
      {"a secret body", {.method = Method::post, .url = redirector.url("/b"), .body = "password=tok",
                         .content_type = "application/x-www-form-urlencoded", .carries_secret = true}, false},
      {"a secret header", {.url = redirector.url("/c"), .headers = {{"X-API-Key", "k"}}, .carries_secret = true}, false},
      {"nothing secret", {.url = redirector.url("/d")}, true},
  };
  for (const auto& c : cases) {
    auto before = other.requests().size();
    auto response = Client().send(c.request);
    if (c.follows) {
      ASSERT_TRUE(response) << c.name << ": " << response.error();
      EXPECT_EQ(response->body, "elsewhere") << c.name;
      EXPECT_EQ(other.requests().size(), before + 1) << c.name;
    } else {
      ASSERT_FALSE(response) << c.name;
      EXPECT_EQ(response.error(), "error following redirect for url (" + c.request.url + ")") << c.name;
      EXPECT_EQ(other.requests().size(), before) << c.name;
    }
  }
}

// The rule judges the location that is followed: libcurl takes the first of several, so a secret
// is never re-sent when a reply names more than one.
TEST(HttpBounds, AReplyWithTwoLocationsTakesNoSecretAnywhere) {
  RawServer other([](const std::string&) { return plain_reply(200, "elsewhere"); });
  auto two_locations = [&](const std::string& first, const std::string& second) {
    return [=](const std::string& request) -> std::optional<std::string> {
      if (request.find(" /same ") != std::string::npos) return plain_reply(200, "same");
      return "HTTP/1.1 307 X\r\nLocation: " + first + "\r\nLocation: " + second +
             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    };
  };
  struct Case {
    const char* name;
    std::string first;
    bool secret;
    const char* body;  // nullptr: the request fails with the redirect error
    std::size_t other_receives;
  } cases[] = {
      {"another origin first, with a secret", other.url("/taken"), true, nullptr, 0},
      {"the same origin first, with a secret", "/same", true, nullptr, 0},
      {"another origin first, nothing secret", other.url("/taken"), false, "elsewhere", 1},
  };
  for (const auto& c : cases) {
    RawServer redirector(two_locations(c.first, c.first == "/same" ? other.url("/taken") : "/same"));
    const auto before = other.requests().size();
    Request request{.method = Method::post, .url = redirector.url("/dorodaz/heartbeat"), .body = "password=tok",
                    .content_type = "application/x-www-form-urlencoded", .carries_secret = c.secret};
    auto response = Client().send(request);
    if (c.body) {
      ASSERT_TRUE(response) << c.name << ": " << response.error();
      EXPECT_EQ(response->body, c.body) << c.name;
    } else {
      ASSERT_FALSE(response) << c.name;
      EXPECT_EQ(response.error(), "error following redirect for url (" + request.url + ")") << c.name;
      EXPECT_EQ(redirector.requests().size(), 1u) << c.name << ": nothing was followed";
    }
    EXPECT_EQ(other.requests().size(), before + c.other_receives) << c.name;
  }
}

TEST(HttpBounds, ARedirectKeepsOrDropsTheMethodAsBrowsersDo) {
  struct Case {
    int status;
    Method method;
    const char* next;  // the start of the followed request
    bool body_follows;
  } cases[] = {
      {301, Method::post, "GET /next ", false}, {302, Method::post, "GET /next ", false},
      {303, Method::post, "GET /next ", false}, {303, Method::put, "GET /next ", false},
      {307, Method::post, "POST /next ", true}, {308, Method::post, "POST /next ", true},
      {302, Method::put, "PUT /next ", true},   {301, Method::get, "GET /next ", false},
  };
  for (const auto& c : cases) {
    RawServer server([&](const std::string& request) -> std::optional<std::string> {
      if (request.find(" /next ") != std::string::npos) return plain_reply(200, "done");
      return "HTTP/1.1 " + std::to_string(c.status) + " X\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n";
    });
    Request request{.method = c.method, .url = server.url("/start")};
    if (c.method != Method::get) request.body = "a=1";
    auto response = Client().send(request);
    ASSERT_TRUE(response) << c.status << ": " << response.error();
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u) << c.status;
    EXPECT_TRUE(seen[1].starts_with(c.next)) << c.status << ": " << seen[1];
    EXPECT_EQ(seen[1].ends_with("\r\n\r\na=1"), c.body_follows) << c.status << ": " << seen[1];
  }
}

TEST(HttpBounds, HttpsNeverRedirectsToHttp) {
  RawServer plain([](const std::string&) { return plain_reply(200, "in clear"); });
  test::TlsRedirector secure(plain.url("/down"));
  ClientOptions options;
  options.ca_file = secure.ca_file();
  auto response = Client(options).send({.url = secure.url("/up")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "error following redirect for url (" + secure.url("/up") + ")");
  EXPECT_TRUE(plain.requests().empty());
}

TEST(HttpBounds, AQuotedBodyIsAShortPrefixCutBetweenCharacters) {
  const std::string e_acute = "\xC3\xA9";
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    const char* name;
    std::string body;
    std::string quoted;
  } cases[] = {
      {"short", "conflict", "conflict"},
      {"empty", "", ""},
      {"at the limit", std::string(quoted_body_limit, 'a'), std::string(quoted_body_limit, 'a')},
      {"over the limit", std::string(quoted_body_limit + 10, 'a'), std::string(quoted_body_limit, 'a')},
      {"two bytes across the limit", std::string(quoted_body_limit - 1, 'a') + e_acute + "zz",
       std::string(quoted_body_limit - 1, 'a')},
      {"three bytes ending at the limit", std::string(quoted_body_limit - 3, 'a') + euro + "z",
       std::string(quoted_body_limit - 3, 'a') + euro},
      {"invalid bytes become U+FFFD", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_body(c.body), c.quoted) << c.name;
}

}  // namespace
}  // namespace zv::http
