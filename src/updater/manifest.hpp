// The release manifest that the update server returns, read strictly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/version.hpp"
#include "json/value.hpp"

namespace zv::updater {

struct PlatformEntry {
  std::string key;
  std::string url;
  std::string signature;
};

struct Manifest {
  Version version;  // leading "v" characters removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // checked as RFC 3339
  std::optional<std::vector<PlatformEntry>> platforms;  // in document order
  std::optional<std::string> url;        // top-level; serves every platform without "platforms"
  std::optional<std::string> signature;
};

// From the parsed body. Fails with the reader's message, e.g. "missing field `version`".
Result<Manifest> read_manifest(const json::Value& value);
// From the body text: a text that is not JSON fails with "error decoding response body".
Result<Manifest> read_manifest(std::string_view body);

struct PackageRef {
  std::string url;
  std::string signature;
};

// The first of `keys` with an entry; without "platforms", the top-level url and signature.
// None: "None of the fallback platforms `[...]` were found in the response `platforms` object".
Result<PackageRef> find_package(const Manifest& manifest, const std::vector<std::string>& keys);

}  // namespace zv::updater
