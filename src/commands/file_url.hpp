// File URLs (RFC 8089) as the folder picker may give them, turned into paths. Pure text rules, so
// the Windows form is tested anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/path_components.hpp"

namespace zv::commands {

// A picker answer is a URL when it starts with a scheme ("file:", "x-y+z:") of two or more
// characters; a drive path such as "C:\x" is not.
bool is_url(std::string_view text);

// Windows: no host (or "localhost") needs a drive letter ("C:" or "C%3A") as first segment and
// gives "C:\a\b"; another host gives "\\host\a\b". Posix: no host (or "localhost") only, gives
// "/a/b". Segments are percent-decoded (Windows: each must decode to valid UTF-8) and "." and ".."
// segments are resolved as a URL parser does. None for any other scheme or a URL that does not
// convert.
std::optional<std::string> path_from_file_url(std::string_view url, PathStyle style);

}  // namespace zv::commands
