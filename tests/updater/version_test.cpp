/*
 * Checks the semantic version parser and the RFC 3339 timestamp check against fixed tables. Valid
 * version texts must print back unchanged. Malformed ones must fail with an exact message. A
 * sorted list must compare strictly ascending in both directions, pair by pair. Timestamps must
 * pass, or fail with the listed message.
 */
#include <gtest/gtest.h>

#include "updater/date_time.hpp"
#include "base/version.hpp"

namespace zv::updater {
namespace {

// Parses or records a failure, then returns a default Version so the other cases still run. The
// ternary keeps error() from being called on a success.
Version v(const char* text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(Version{});
}

TEST(Version, ReadsAndWritesTheNormalisedForm) {
  // Covers a hyphen inside a pre-release identifier, a leading zero in build metadata (accepted
  // there, while "1.2.3-01" below is refused) and a numeric pre-release part.
  const char* texts[] = {"0.3.0", "1.0.0-beta", "0.3.0+1", "1.2.3-rc.1+build.07", "10.20.30-a-b.0"};
  for (const char* text : texts) EXPECT_EQ(to_string(v(text)), text);
}

TEST(Version, RefusesWhatIsNotSemanticVersioning) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Messages are matched character for character, so any change in the parser's wording fails
  // here. The last case is 2^64, one past the largest 64-bit value.
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.x.3", "unexpected character 'x' while parsing minor version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-rc..1", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_version(c.text);
    // ASSERT ends the test before error() could be called on a parsed value.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(Version, OrdersAsSemanticVersioningWithBuildMetadataLast) {
  // Each is greater than the one before it.
  const char* ascending[] = {
      "0.2.9",          "0.3.0-alpha",   "0.3.0-alpha.1", "0.3.0-alpha.beta", "0.3.0-beta",
      "0.3.0-beta.2",   "0.3.0-beta.11", "0.3.0-rc.1",    "0.3.0",            "0.3.0+1",
      "0.3.0+2",        "0.3.0+10",      "0.3.0+a",       "0.3.1",            "0.10.0",
      "1.0.0-beta",     "1.0.0",
  };
  // Checking neighbours is enough because the order is a chain. beta.2 < beta.11 shows numeric
  // parts compare as numbers, alpha.1 < alpha.beta shows numbers sort before text, and 0.3.0 <
  // 0.3.0+1 < +2 < +10 < +a shows build metadata takes part, last.
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    // Both < and > are checked, since each operator can hold its own logic.
    EXPECT_LT(v(ascending[i - 1]), v(ascending[i])) << ascending[i - 1] << " < " << ascending[i];
    EXPECT_GT(v(ascending[i]), v(ascending[i - 1])) << ascending[i] << " > " << ascending[i - 1];
  }
  // Identical texts with pre-release and build parts must compare equal.
  EXPECT_EQ(v("1.2.3-rc.1+b"), v("1.2.3-rc.1+b"));
}

TEST(DateTime, ChecksRfc3339) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: valid
  };
  // Lower-case t and z, fractional seconds, a leap second of 60 and a negative offset are
  // accepted. 2024 is a leap year, so February 29 passes there, while 2025-02-29 fails on the day.
  const Case cases[] = {
      {"2026-12-16T05:00:00Z", nullptr},
      {"2026-12-16t05:00:00.123456z", nullptr},
      {"2024-02-29T23:59:60+01:00", nullptr},
      {"2026-12-16T05:00:00-00:30", nullptr},
      {"2025-02-29T00:00:00Z", "the 'day' component is out of range"},
      {"2026-13-01T00:00:00Z", "the 'month' component is out of range"},
      {"2026-12-16T24:00:00Z", "the 'hour' component is out of range"},
      {"2026-12-16", "a character literal was not valid"},
      {"2026-12-16 05:00:00Z", "a character literal was not valid"},
      {"26-12-16T05:00:00Z", "the 'year' component could not be parsed"},
      {"2026-12-16T05:00:00", "the 'offset hour' component could not be parsed"},
      {"2026-12-16T05:00:00.Z", "the 'subsecond' component could not be parsed"},
      {"2026-12-16T05:00:00Zx", "unexpected trailing characters; the end of input was expected"},
  };
  for (const auto& c : cases) {
    auto checked = check_rfc3339(c.text);
    if (!c.error) {
      // The streamed error() is only evaluated when the expectation fails, which is exactly when
      // there is an error to print.
      EXPECT_TRUE(checked.has_value()) << c.text << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.text;
      EXPECT_EQ(checked.error(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace zv::updater
