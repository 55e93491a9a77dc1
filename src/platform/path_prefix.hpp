// The two path rule sets and the prefixes that open a Windows path. Pure text rules, so the
// Windows form is tested on any system.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zv::platform {

enum class PathStyle { posix, windows };

// The style of the system we run on.
PathStyle native_path_style();

struct PathPrefix {
  enum class Kind {
    disk,           // "C:"
    unc,            // "\\server\share"
    device,         // "\\.\device"
    verbatim,       // "\\?\name"
    verbatim_disk,  // "\\?\C:"
    verbatim_unc,   // "\\?\UNC\server\share"
  };
  Kind kind;
  std::string_view first;   // the drive letter as written, the server, the device or the name
  std::string_view second;  // the share; empty for the other kinds
  std::size_t length;       // bytes of the path that the prefix covers

  // After a verbatim prefix only "\" separates.
  bool verbatim() const { return kind >= Kind::verbatim; }
  // All but a drive stand for a root of their own: "C:x" is relative to the drive's folder.
  bool has_root() const { return kind != Kind::disk; }
};

// Only the first bytes decide the kind; "/" counts as "\" there except in "\\?\" itself. Under
// the verbatim prefix a drive is a component of its own ("\\?\C:" or "\\?\C:\..."), so
// "\\?\C:x" is the verbatim name "C:x". "\\server\share" needs both parts. None for a path that
// opens with no prefix.
std::optional<PathPrefix> windows_path_prefix(std::string_view path);

// "/" for POSIX; "\" and "/" for Windows, "\" alone after a verbatim prefix.
bool is_path_separator(char c, PathStyle style, bool verbatim);

}  // namespace zv::platform
