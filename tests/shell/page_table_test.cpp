// The embedded page table, the composed policy, what the page scheme answers, and the record.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "config/builtin_config.hpp"
#include "config/page_assets.hpp"
#include "shell/gtk/page_scheme.hpp"

namespace zv::config {
namespace {

// ZV_WEB_DIR comes from the build; a missing file reads as an empty string, so the comparison
// below fails instead of crashing.
std::string source(const std::string& name) {
  std::ifstream in(std::string(ZV_WEB_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageTable, EachPathDecodesToItsSourceBytes) {
  const auto assets = embedded_page_assets();
  for (const char* name : {"index.html", "main.js", "styles.css"}) {
    auto decoded = assets.get(std::string("/") + name);
    ASSERT_TRUE(decoded) << name;
    EXPECT_EQ(*decoded, source(name)) << name;
  }
}

// Lookup is byte-exact: a different case, a missing leading slash, a trailing or doubled slash and
// the bare root all miss.
TEST(PageTable, OnlyExactPathsAreFound) {
  const auto assets = embedded_page_assets();
  for (const char* path : {"/Index.html", "/MAIN.JS", "index.html", "main.js", "/index.htm", "/", "", "/index.html/",
                           "//index.html"})
    EXPECT_FALSE(assets.get(path)) << path;
}

TEST(PageTable, ScriptHashSourceMatchesTheServedScript) {
  const auto assets = embedded_page_assets();
  const auto sources = assets.hash_sources("/index.html");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].kind, HashSource::Kind::script);
  const std::string& text = sources[0].source;
  // 53 = 8 for "'sha256-" + 44 Base64 characters for the 32-byte digest + 1 closing quote; 32
  // bytes leave one padding '=', hence the ending "='".
  ASSERT_EQ(text.size(), 53u);
  EXPECT_TRUE(text.starts_with("'sha256-"));
  EXPECT_TRUE(text.ends_with("='"));

  const auto script = assets.get("/main.js");
  ASSERT_TRUE(script);
  // sodium_init returns 0 or 1 on success and -1 on failure.
  ASSERT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script->data()), script->size());
  // The size includes the terminating null that sodium_bin2base64 writes, so `b64` compares as a
  // 44-character string.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(text.substr(8, 44), b64);

  // A path without a page entry gets the shared list alone.
  const auto for_script = assets.hash_sources("/main.js");
  ASSERT_EQ(for_script.size(), 1u);
  EXPECT_EQ(for_script[0].source, text);
}

TEST(PageTable, DamagedStreamsCountAsAbsent) {
  const auto good = embedded_page_assets();
  const auto& original = good.files().front();
  // Four damaged copies of a good stream: its middle byte inverted, cut to half, one zero byte
  // added, and empty; each must give no value at all instead of partial text.
  std::vector<unsigned char> flipped(original.brotli.begin(), original.brotli.end());
  flipped[flipped.size() / 2] ^= 0xFF;
  std::vector<unsigned char> cut(original.brotli.begin(), original.brotli.begin() + original.brotli.size() / 2);
  std::vector<unsigned char> trailing(original.brotli.begin(), original.brotli.end());
  trailing.push_back(0x00);
  std::vector<unsigned char> empty;
  const PageAssets damaged({{"/flipped", flipped}, {"/cut", cut}, {"/trailing", trailing}, {"/empty", empty}}, {}, {});
  for (const char* path : {"/flipped", "/cut", "/trailing", "/empty"}) EXPECT_FALSE(damaged.get(path)) << path;
}

TEST(Policy, HashSourcesJoinTheirDirective) {
  const std::string base = "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost";
  struct Case {
    const char* name;
    std::string policy;
    std::vector<HashSource> sources;
    std::string expected;
  };
  // compose_csp adds a script-src with 'self' when there is none, appends a style hash to the end
  // of an existing style-src, and puts 'self' before the sources of an existing script-src; no
  // hashes leave the policy unchanged.
  const std::vector<Case> cases{
      {"script source creates script-src with self", base, {{HashSource::Kind::script, "'sha256-A'"}},
       base + "; script-src 'self' 'sha256-A'"},
      {"style source joins style-src that has self", base, {{HashSource::Kind::style, "'sha256-B'"}},
       "default-src 'self'; style-src 'self' 'unsafe-inline' 'sha256-B'; connect-src ipc: http://ipc.localhost"},
      {"existing script-src gains self first", "script-src 'none'", {{HashSource::Kind::script, "'sha256-C'"}},
       "script-src 'self' 'none' 'sha256-C'"},
      {"no sources leaves the policy", base, {}, base},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_csp(c.policy, c.sources), c.expected) << c.name;
}

// Only the page gets a policy: the script has none, each file type has its content type, and an
// unknown path gives 404.
TEST(PageScheme, AnswersWithTypeAndPolicyOnPages) {
  auto config = build_builtin_config(embedded_page_assets());
  ASSERT_TRUE(config);
  const auto page = shell::gtk::page_response(*config, "/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  ASSERT_TRUE(page.csp);
  const auto hash = config->assets.hash_sources("/index.html")[0].source;
  EXPECT_EQ(*page.csp,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost; "
            "script-src 'self' " + hash);

  const auto script = shell::gtk::page_response(*config, "/main.js");
  EXPECT_EQ(script.content_type, "text/javascript");
  EXPECT_FALSE(script.csp);
  EXPECT_EQ(shell::gtk::page_response(*config, "/styles.css").content_type, "text/css");
  EXPECT_EQ(shell::gtk::page_response(*config, "/missing.html").status, 404);
}

TEST(BuiltInRecord, HoldsTheBuildsValues) {
  auto config = build_builtin_config(embedded_page_assets());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->product_name, "Zirora Vavizez");
  EXPECT_EQ(config->product_version, "0.3.0");
  EXPECT_EQ(config->identifier, "voroz.zoderi.dorodaz");
  EXPECT_EQ(config->window.label, "main");
  EXPECT_EQ(config->window.url, "index.html");
  EXPECT_EQ(config->window.title, "Zirora Vavizez");
  EXPECT_EQ(config->window.width, 440.0);
  EXPECT_EQ(config->window.height, 640.0);
  EXPECT_TRUE(config->window.center);
  EXPECT_FALSE(config->window.resizable);
  EXPECT_TRUE(config->window.visible);
  EXPECT_FALSE(config->tray.id);
  EXPECT_TRUE(config->global_bridge);
  EXPECT_EQ(config->package.description.size(), 51u);
  EXPECT_EQ(config->package.short_name, "zirora-vavizez");
  EXPECT_EQ(config->package.version.minor, 3);
  ASSERT_EQ(config->updater.endpoints.size(), 1u);
  EXPECT_TRUE(config->updater.endpoints[0].ends_with("/downloads/updater/latest.json"));
  // 4096 bytes of RGBA is 1024 pixels of four bytes each.
  EXPECT_EQ(config->window_icon.rgba.size(), 4096u);
  EXPECT_EQ(config->tray_image.rgba.size(), 4096u);
  EXPECT_NE(config->window_icon.rgba, config->tray_image.rgba);
}

TEST(BuiltInRecord, VersionTexts) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Exactly three dot-separated decimal numbers: a leading zero, a prefix, a suffix or a space is
  // refused, and each part must fit a signed 32-bit int, so 2147483647 passes and 2147483648 does
  // not.
  for (const auto& c : {Case{"0.3.0", true}, Case{"10.20.30", true}, Case{"0.3", false}, Case{"0.3.0.1", false},
                        Case{"01.2.3", false}, Case{"a.b.c", false}, Case{"", false}, Case{"1.2.3-beta", false},
                        Case{"1.2.3+7", false}, Case{"2147483647.0.0", true}, Case{"2147483648.0.0", false},
                        Case{"v1.2.3", false}, Case{"1.2.3 ", false}})
    EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
}

}  // namespace
}  // namespace zv::config
