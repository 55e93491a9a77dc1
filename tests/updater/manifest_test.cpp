/*
 * Checks the updater's release-manifest reader and the platform-key lookup that picks a package
 * from a parsed manifest. read_manifest turns a JSON body into a manifest with a version, optional
 * notes and date, and either a platforms map or a top-level url and signature. Every refusal is
 * compared word for word with the reader's message. platform_keys builds an ordered key list for a
 * system, processor and optional installer kind, and find_package walks that list against a
 * manifest that read_manifest returned.
 */
#include <gtest/gtest.h>

#include "updater/manifest.hpp"
#include "updater/platform_keys.hpp"

namespace zv::updater {
namespace {

// Ordered as platform_keys gives them for windows, x86_64 and nsis: the key with the installer
// kind comes before the bare one, and find_package tries them in this order.
const std::vector<std::string> windows_keys = {"windows-x86_64-nsis", "windows-x86_64"};

TEST(Manifest, ReadsEveryFieldAndStripsLeadingVs) {
  // Both leading v's of "vv0.4.0" are dropped, the non-ASCII notes come back byte for byte, and
  // the unknown "extra" array is ignored rather than refused.
  auto m = read_manifest(std::string_view(R"({"version":"vv0.4.0","notes":"Nouveautés","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"signature":"c2ln","url":"https://u.example/p.zip"}},"extra":[1,2]})"));
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(to_string(m->version), "0.4.0");
  EXPECT_EQ(m->notes, "Nouveautés");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  ASSERT_TRUE(m->platforms.has_value());
  ASSERT_EQ(m->platforms->size(), 1u);
  EXPECT_EQ((*m->platforms)[0].url, "https://u.example/p.zip");
  EXPECT_EQ((*m->platforms)[0].signature, "c2ln");
}

TEST(Manifest, AcceptsNameForVersionAndNullOptionals) {
  // "name" stands in for "version", explicit nulls leave notes and pub_date empty instead of
  // failing, and a top-level url and signature are enough without platforms.
  auto m = read_manifest(std::string_view(
      R"({"name":"1.0.0-beta","notes":null,"pub_date":null,"url":"https://u.example/p","signature":"s"})"));
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(to_string(m->version), "1.0.0-beta");
  EXPECT_FALSE(m->notes.has_value());
  EXPECT_FALSE(m->pub_date.has_value());
}

TEST(Manifest, RefusesWrongFormsWithTheReadersMessages) {
  using namespace std::string_view_literals;
  struct Case {
    const char* name;
    std::string_view body;
    const char* error;
  };
  // The "sv" literal keeps the NUL and the x inside the view's length, so the second row feeds
  // bytes after a complete object. "version" and "name" count as one field, so giving both is a
  // duplicate. A missing signature is expected to be reported even for the low 0.1.0.
  const Case cases[] = {
      {"not JSON", "<html>", "error decoding response body"},
      {"JSON, then a NUL byte and more", "{\"version\":\"1.0.0\",\"url\":\"https://u/p\",\"signature\":\"s\"}\0x"sv,
       "error decoding response body"},
      {"empty body", "", "error decoding response body"},
      {"not an object", "[1]", "invalid type: sequence, expected a release manifest object"},
      {"no version", R"({"url":"https://u/p","signature":"s"})", "missing field `version`"},
      {"version twice", R"({"version":"1.0.0","name":"1.0.0","url":"https://u/p","signature":"s"})",
       "duplicate field `version`"},
      {"version a number", R"({"version":1,"url":"https://u/p","signature":"s"})",
       "invalid type: integer `1`, expected a string"},
      {"version not semver", R"({"version":"1.0","url":"https://u/p","signature":"s"})",
       "unexpected end of input while parsing minor version number"},
      {"no url, no platforms", R"({"version":"1.0.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {"url without signature", R"({"version":"1.0.0","url":"https://u/p"})",
       "the `signature` field was not set on the updater response"},
      {"url without signature, not newer", R"({"version":"0.1.0","url":"https://u/p"})",
       "the `signature` field was not set on the updater response"},
      {"relative url", R"({"version":"1.0.0","url":"/p.zip","signature":"s"})", "relative URL without a base"},
      {"bad date", R"({"version":"1.0.0","pub_date":"yesterday","url":"https://u/p","signature":"s"})",
       "invalid value for `pub_date`: the 'year' component could not be parsed"},
      {"date a number", R"({"version":"1.0.0","pub_date":5,"url":"https://u/p","signature":"s"})",
       "invalid type: integer `5`, expected a string"},
      {"date a number with a fraction", R"({"version":"1.0.0","pub_date":5.0,"url":"https://u/p","signature":"s"})",
       "invalid type: floating point `5.0`, expected a string"},
      {"notes a boolean", R"({"version":"1.0.0","notes":true,"url":"https://u/p","signature":"s"})",
       "invalid type: boolean `true`, expected a string"},
      {"platforms a list", R"({"version":"1.0.0","platforms":[]})", "invalid type: sequence, expected a map"},
      {"platform without signature", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://u/p"}}})",
       "missing field `signature`"},
      {"platform twice",
       R"({"version":"1.0.0","platforms":{"a":{"url":"https://u/1","signature":"s"},"a":{"url":"https://u/2","signature":"s"}}})",
       "duplicate platform `a`"},
  };
  // ASSERT_FALSE ends the test at the first row that parses, and the row's name goes into the
  // failure.
  for (const auto& c : cases) {
    auto m = read_manifest(std::string_view(c.body));
    ASSERT_FALSE(m.has_value()) << c.name;
    EXPECT_EQ(m.error(), c.error) << c.name;
  }
}

TEST(PlatformKeys, AreBuiltFromSystemProcessorAndInstallerKind) {
  // Each key has the form system-processor, preceded by system-processor-kind when an installer
  // kind is given; without a kind there is a single key.
  EXPECT_EQ(platform_keys("windows", "x86_64", "nsis"), windows_keys);
  EXPECT_EQ(platform_keys("linux", "x86_64", std::nullopt), std::vector<std::string>{"linux-x86_64"});
#if defined(__linux__) && defined(__x86_64__)
  // current_platform_keys follows the build host, so its result is pinned only where the host is
  // Linux on x86_64.
  EXPECT_EQ(current_platform_keys(), std::vector<std::string>{"linux-x86_64"});
#endif
}

TEST(PlatformKeys, TheFirstKeyFoundWinsAndNoneGivesTheFallbackMessage) {
  auto both = read_manifest(std::string_view(R"({"version":"1.0.0","platforms":{
      "windows-x86_64":{"url":"https://u/plain","signature":"p"},
      "windows-x86_64-nsis":{"url":"https://u/nsis","signature":"n"}}})"));
  ASSERT_TRUE(both.has_value());
  // The plain key comes first in the JSON, yet the nsis entry is returned, so the order of the
  // keys decides and the order of the manifest does not.
  EXPECT_EQ(find_package(*both, windows_keys)->url, "https://u/nsis");

  auto plain = read_manifest(std::string_view(
      R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://u/plain","signature":"p"}}})"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(find_package(*plain, windows_keys)->url, "https://u/plain");

  auto other = read_manifest(std::string_view(
      R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://u/mac","signature":"m"}}})"));
  ASSERT_TRUE(other.has_value());
  auto missing = find_package(*other, windows_keys);
  ASSERT_FALSE(missing.has_value());
  // When no key is present, the error lists every key tried, quoted and in order.
  EXPECT_EQ(missing.error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");

  auto top = read_manifest(std::string_view(R"({"version":"1.0.0","url":"https://u/any","signature":"t"})"));
  ASSERT_TRUE(top.has_value());
  // A manifest with only a top-level url and signature yields that package whatever keys are
  // given.
  auto any = find_package(*top, windows_keys);
  EXPECT_EQ(any->url, "https://u/any");
  EXPECT_EQ(any->signature, "t");
}

}  // namespace
}  // namespace zv::updater
