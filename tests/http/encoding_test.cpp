// Status texts, form bodies, URL parts and the proxy rule: pure functions, one table each.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "http/form_encode.hpp"
#include "http/percent_encode.hpp"
#include "http/proxy.hpp"
#include "http/status_text.hpp"

namespace zv::http {
namespace {

// Codes with a standard phrase get "code phrase"; codes without one get the number followed by
// "<unknown status code>", even 306 and 509, which sit inside known classes.
TEST(StatusText, CodesWithAndWithoutAPhrase) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {401, "401 Unauthorized"},
      {418, "418 I'm a teapot"},
      {203, "203 Non Authoritative Information"},
      {413, "413 Payload Too Large"},
      {422, "422 Unprocessable Entity"},
      {207, "207 Multi-Status"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {599, "599 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {200, "200 OK"},
  };
  // The status is streamed into each failure message so that a failure names its row, since one
  // test runs every row.
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.status;
}

// Spaces become '+', and only letters, digits and *-._ are left as they are. Every other byte, '~'
// included, becomes %XX with upper-case hex, so non-ASCII text shows up as its UTF-8 bytes.
TEST(FormEncode, PairsAreEncodedByteForByte) {
  struct Case {
    const char* name;
    // A vector rather than a map, so the pairs are joined in the order given. An empty value still
    // writes its '=', and no pairs give an empty body.
    std::vector<FormPair> pairs;
    const char* body;
  } cases[] = {
      {"plain", {{"user", "alice"}}, "user=alice"},
      {"pairs joined in order", {{"b", "2"}, {"a", "1"}}, "b=2&a=1"},
      {"blank as plus", {{"device name", "my pc"}}, "device+name=my+pc"},
      {"reserved characters", {{"p", "a&b=c+d"}}, "p=a%26b%3Dc%2Bd"},
      {"left alone", {{"k", "AZaz09*-._"}}, "k=AZaz09*-._"},
      {"encoded", {{"k", "~!'()/?#%"}}, "k=%7E%21%27%28%29%2F%3F%23%25"},
      {"non-ASCII as UTF-8 bytes", {{"nom", "Poste de Zoé ☃"}}, "nom=Poste+de+Zo%C3%A9+%E2%98%83"},
      {"empty value", {{"k", ""}}, "k="},
      {"line break", {{"m", "a\r\nb"}}, "m=a%0D%0Ab"},
      {"no pairs", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_encode(c.pairs), c.body) << c.name;
}

// Both encoders escape '/', '?', '#', '&', '=', '+' and space (as %20, not '+'). Only the
// path-segment encoder also escapes '.', so ".." cannot climb a level. '%' becomes %25, so input
// that already looks encoded is encoded again.
TEST(PercentEncode, IdsCanNeitherChangeThePathNorAddQueryMembers) {
  struct Case {
    const char* input;
    const char* segment;
    const char* query;
  } cases[] = {
      {"abcd-1234-XYZ", "abcd-1234-XYZ", "abcd-1234-XYZ"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"..", "%2E%2E", ".."},
      {"a b", "a%20b", "a%20b"},
      {"x?y#z", "x%3Fy%23z", "x%3Fy%23z"},
      {"f&g=h+i", "f%26g%3Dh%2Bi", "f%26g%3Dh%2Bi"},
      {"%41", "%2541", "%2541"},
      {"é", "%C3%A9", "%C3%A9"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_path_segment(c.input), c.segment) << c.input;
    EXPECT_EQ(encode_query_value(c.input), c.query) << c.input;
  }
}

TEST(Proxy, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},         {"127.255.3.4", true},  {"localhost", true},
      {"LocalHost.", true},        {"app.localhost", true}, {"[::1]", true},
      {"[0:0:0:0:0:0:0:1]", true}, {"[::ffff:127.0.0.1]", true}, {"::1", true},
      {"128.0.0.1", false},        {"10.0.0.1", false},    {"127.0.0.1.example.com", false},
      {"localhost.example", false}, {"[::2]", false},       {"[::]", false},
      {"1270.0.0.1", false},       {"zirora.invalid", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

// For http, the upper-case scheme variable wins over the lower-case one, and either wins over
// ALL_PROXY or all_proxy. An empty value counts as unset, and HTTP_PROXY never serves https.
// NO_PROXY is handed back without being applied, since its rows still get a proxy for a host it
// names.
TEST(Proxy, ChoiceFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  // Loopback hosts get neither a proxy nor a no_proxy. With REQUEST_METHOD set, upper-case
  // HTTP_PROXY is ignored, because CGI passes each request header as an HTTP_ variable, so a Proxy
  // header would arrive as HTTP_PROXY.
  struct Case {
    const char* name;
    Env env;
    const char* scheme;
    const char* host;
    const char* proxy;
    const char* no_proxy;
  } cases[] = {
      {"none set", {}, "http", "example.com", "", ""},
      {"upper-case HTTP_PROXY", {{"HTTP_PROXY", "http://p:1"}}, "http", "example.com", "http://p:1", ""},
      {"lower-case http_proxy", {{"http_proxy", "http://p:2"}}, "http", "example.com", "http://p:2", ""},
      {"upper case first", {{"HTTP_PROXY", "http://u"}, {"http_proxy", "http://l"}}, "http", "e.com", "http://u", ""},
      {"HTTP_PROXY not for https", {{"HTTP_PROXY", "http://p"}}, "https", "e.com", "", ""},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://s"}}, "https", "e.com", "http://s", ""},
      {"https_proxy", {{"https_proxy", "http://s"}}, "https", "e.com", "http://s", ""},
      {"ALL_PROXY as fallback", {{"ALL_PROXY", "socks5://a"}}, "https", "e.com", "socks5://a", ""},
      {"all_proxy", {{"all_proxy", "http://a"}}, "http", "e.com", "http://a", ""},
      {"scheme proxy before ALL_PROXY", {{"ALL_PROXY", "http://a"}, {"HTTP_PROXY", "http://h"}}, "http", "e.com", "http://h", ""},
      {"empty counts as unset", {{"HTTP_PROXY", ""}, {"ALL_PROXY", "http://a"}}, "http", "e.com", "http://a", ""},
      {"NO_PROXY passed on", {{"HTTP_PROXY", "http://h"}, {"NO_PROXY", "e.com"}}, "http", "e.com", "http://h", "e.com"},
      {"no_proxy passed on", {{"HTTP_PROXY", "http://h"}, {"no_proxy", ".e.com"}}, "http", "e.com", "http://h", ".e.com"},
      {"loopback IPv4 never", {{"HTTP_PROXY", "http://h"}, {"ALL_PROXY", "http://a"}}, "http", "127.0.0.1", "", ""},
      {"localhost never", {{"http_proxy", "http://h"}}, "http", "localhost", "", ""},
      {"loopback IPv6 never", {{"HTTPS_PROXY", "http://h"}}, "https", "[::1]", "", ""},
      {"CGI: upper case ignored", {{"HTTP_PROXY", "http://h"}, {"REQUEST_METHOD", "GET"}}, "http", "e.com", "", ""},
  };
  for (const auto& c : cases) {
    Env env = c.env;
    // Reads only this case's map, never the process environment. A missing name gives nullopt,
    // which differs from a name set to "".
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    auto choice = choose_proxy(c.scheme, c.host, lookup);
    EXPECT_EQ(choice.proxy, c.proxy) << c.name;
    EXPECT_EQ(choice.no_proxy, c.no_proxy) << c.name;
  }
}

}  // namespace
}  // namespace zv::http
