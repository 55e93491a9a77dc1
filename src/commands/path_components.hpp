// Paths as lists of components, compared with no look at the disk. Pure text rules, so the
// Windows form (drive letters, UNC shares, verbatim prefixes, both separators) is tested anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_prefix.hpp"

namespace zv::commands {

using platform::PathStyle;

struct PathComponent {
  enum class Kind { prefix, root, current, parent, name };
  Kind kind;
  std::string text;  // prefix: its kind and parts, normalised; name: the bytes as written
  bool operator==(const PathComponent&) const = default;
};

// Windows: "\" and "/" separate (only "\" after a verbatim prefix "\\?\"); a drive prefix keeps its
// letter in upper case; "\\server\share", "\\?\C:", "\\?\UNC\server\share", "\\?\name" and
// "\\.\device" are prefixes of their own kinds. Both: repeated and trailing separators count
// once; "." is dropped except at the start of a relative path (and kept after a verbatim
// prefix); ".." is an ordinary component.
std::vector<PathComponent> path_components(std::string_view path, PathStyle style);

// Component by component; names compare byte for byte, so with regard to case.
bool same_path(std::string_view a, std::string_view b, PathStyle style);

// The last component when it is a name; none for a path ending in "..", a prefix or a root.
std::optional<std::string> own_name(std::string_view path, PathStyle style);

}  // namespace zv::commands
