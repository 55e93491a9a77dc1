/*
 * Tests how an updater built from the fixture's settings validates its endpoints, fetches the
 * manifest from the local HTTPS server, and decides whether the manifest names an update over the
 * current version 0.3.0. Each case replaces what the server answers and builds a fresh updater. It
 * then compares either the found update's fields or the exact error text.
 */
#include <gtest/gtest.h>

#include "updater/update_fixture.hpp"
#include "updater/updater.hpp"

namespace zv::updater {
namespace {

using test::manifest_path;

class UpdateCheck : public test::UpdateFixture {
 protected:
  // Building the updater inside check makes every change to settings_ within a test take effect.
  // An invalid setting comes back as an error result, just as a failed check does.
  Result<std::optional<Update>> check() {
    auto updater = Updater::from_settings(settings_);
    if (!updater) return fail(updater.error());
    return updater->check();
  }
};

TEST_F(UpdateCheck, TheUpdaterNeedsHttpsEndpoints) {
  struct Case {
    std::vector<std::string> endpoints;
    const char* error;
  };
  // The third case shows that every endpoint in the list is checked, not only the first. The last
  // assertion shows that the scheme comparison ignores case.
  const Case cases[] = {
      {{}, "Updater does not have any endpoints set."},
      {{"http://127.0.0.1/downloads/updater/latest.json"},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{"https://a.example/x", "ftp://b.example/x"},
       "The configured updater endpoint must use a secure protocol like `https`."},
  };
  for (const auto& c : cases) {
    settings_.endpoints = c.endpoints;
    auto updater = Updater::from_settings(settings_);
    ASSERT_FALSE(updater.has_value());
    EXPECT_EQ(updater.error(), c.error);
  }
  settings_.endpoints = {"HTTPS://a.example/x"};
  EXPECT_TRUE(Updater::from_settings(settings_).has_value());
}

TEST_F(UpdateCheck, OnlyAGreaterVersionIsAnUpdate) {
  struct Case {
    const char* manifest_version;
    const char* answer;  // nullptr: no update
  };
  // With 0.3.0 installed, a leading v is dropped, so v0.3.0 equals it, and a pre-release is lower.
  // 0.3.0+1 counts as newer, and vv0.4.0 loses both v's and is reported as 0.4.0.
  const Case cases[] = {
      {"v0.3.0", nullptr},     {"0.3.0", nullptr},         {"0.3.0-rc.1", nullptr}, {"0.2.9", nullptr},
      {"0.3.1", "0.3.1"},      {"1.0.0-beta", "1.0.0-beta"}, {"0.3.0+1", "0.3.0+1"}, {"vv0.4.0", "0.4.0"},
  };
  for (const auto& c : cases) {
    serve_manifest(publish(c.manifest_version, "/p.exe", "MZ package"));
    auto found = check();
    ASSERT_TRUE(found.has_value()) << c.manifest_version << ": " << found.error();
    if (!c.answer) {
      EXPECT_FALSE(found->has_value()) << c.manifest_version;
    } else {
      ASSERT_TRUE(found->has_value()) << c.manifest_version;
      EXPECT_EQ((*found)->version, c.answer);
      EXPECT_EQ((*found)->notes, "");  // the manifest has none
      EXPECT_EQ((*found)->download_url, server_.url("/p.exe"));
    }
  }
}

TEST_F(UpdateCheck, AsksForJsonWithTheUpdatersUserAgentAndKeepsNotesAndDate) {
  server_.set(manifest_path, {200, R"({"version":"0.4.0","notes":"Corrections","pub_date":"2026-12-01T10:00:00Z",
      "url":"https://127.0.0.1/p.exe","signature":"c2ln"})"});
  auto found = check();
  ASSERT_TRUE(found.has_value() && found->has_value()) << (found ? "no update" : found.error());
  EXPECT_EQ((*found)->notes, "Corrections");
  EXPECT_EQ((*found)->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ((*found)->signature, "c2ln");
  // The check fetches only the manifest, so exactly one request reaches the server.
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, manifest_path);
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].user_agent, "zirora-vavizez-updater/0.3.0");
}

TEST_F(UpdateCheck, AnswersAndBodiesThatAreNoManifest) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* error;  // nullptr: no update
  };
  // Only 204 means no update; any other non-200 status fails with one message, even when the body
  // is a valid manifest. The url-without-signature case is refused although 0.2.0 is older, so
  // these fields are checked before the version is compared. The bad date's day is out of range
  // for its month.
  const Case cases[] = {
      {"no content", 204, "", nullptr},
      {"not found", 404, "", "Could not fetch a valid release JSON from the remote"},
      {"server error", 500, R"({"version":"9.0.0"})", "Could not fetch a valid release JSON from the remote"},
      {"redirect not followed to a manifest", 304, "", "Could not fetch a valid release JSON from the remote"},
      {"not JSON", 200, "<html>", "error decoding response body"},
      {"no version", 200, R"({"url":"https://u/p","signature":"s"})", "missing field `version`"},
      {"url without signature", 200, R"({"version":"0.2.0","url":"https://u/p"})",
       "the `signature` field was not set on the updater response"},
      {"nothing to download", 200, R"({"version":"0.4.0"})", "the `url` field was not set on the updater response"},
      {"bad date", 200, R"({"version":"0.4.0","pub_date":"2026-02-30T00:00:00Z","url":"https://u/p","signature":"s"})",
       "invalid value for `pub_date`: the 'day' component is out of range"},
  };
  for (const auto& c : cases) {
    serve_manifest(c.body, c.status);
    auto found = check();
    if (!c.error) {
      ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error();
      EXPECT_FALSE(found->has_value()) << c.name;
    } else {
      ASSERT_FALSE(found.has_value()) << c.name;
      EXPECT_EQ(found.error(), c.error) << c.name;
    }
  }
}

TEST_F(UpdateCheck, PlatformEntriesAreLookedUpInOrder) {
  // The updater looks only for the linux-x86_64 key, as the error below lists, so the Windows
  // entry is skipped whatever its position in the object.
  serve_manifest(R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"https://u/w","signature":"w"},
      "linux-x86_64":{"url":"https://u/l","signature":"l"}}})");
  auto found = check();
  ASSERT_TRUE(found.has_value() && found->has_value()) << (found ? "no update" : found.error());
  EXPECT_EQ((*found)->download_url, "https://u/l");
  EXPECT_EQ((*found)->signature, "l");

  serve_manifest(R"({"version":"0.4.0","platforms":{"darwin-aarch64":{"url":"https://u/m","signature":"m"}}})");
  auto other = check();
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(),
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");

  // Not newer: the platforms are not looked at.
  serve_manifest(R"({"version":"0.3.0","platforms":{}})");
  auto same = check();
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_FALSE(same->has_value());
}

TEST_F(UpdateCheck, NoAnswerGivesTheClientsMessage) {
  // The product's client trusts only the system's authorities, not the test's.
  settings_.client.ca_file.clear();
  serve_manifest(R"({"version":"0.4.0","url":"https://u/p","signature":"s"})");
  auto untrusted = check();
  ASSERT_FALSE(untrusted.has_value());
  // The error names the full manifest URL the request was sent to.
  EXPECT_EQ(untrusted.error(), "error sending request for url (" + server_.url(manifest_path) + ")");
}

}  // namespace
}  // namespace zv::updater
