// Semantic Versioning 2.0.0: reading, the normalised text, and the order, in which the build
// metadata decides between otherwise equal versions (an empty build part ranks lowest).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace zv {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build-metadata identifiers
};

// Strict form: no leading "v", no blanks, no leading zeros in numbers.
Result<Version> parse_version(std::string_view text);

// major.minor.patch, then "-" and the pre-release part and "+" and the build part when present.
std::string to_string(const Version& version);

std::strong_ordering operator<=>(const Version& a, const Version& b);
bool operator==(const Version& a, const Version& b);

}  // namespace zv
