// Only text rules here: the same code reads Windows paths on Linux in the tests.
#include "platform/path_prefix.hpp"

#include <cctype>
#include <utility>

namespace zv::platform {
namespace {

// The component of `rest` up to a separator, and what follows that separator.
std::pair<std::string_view, std::string_view> next_part(std::string_view rest, bool verbatim) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (is_path_separator(rest[i], PathStyle::windows, verbatim)) return {rest.substr(0, i), rest.substr(i + 1)};
  }
  return {rest, {}};
}

bool is_drive(std::string_view s) {
  return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

}  // namespace

PathStyle native_path_style() {
#ifdef _WIN32
  return PathStyle::windows;
#else
  return PathStyle::posix;
#endif
}

bool is_path_separator(char c, PathStyle style, bool verbatim) {
  if (style == PathStyle::posix) return c == '/';
  return c == '\\' || (!verbatim && c == '/');
}

std::optional<PathPrefix> windows_path_prefix(std::string_view path) {
  using Kind = PathPrefix::Kind;
  auto sep = [&](std::size_t i) { return i < path.size() && is_path_separator(path[i], PathStyle::windows, false); };
  if (!(sep(0) && sep(1))) {
    // Reached only when the path does not open with two separators; "C:\x" gives a disk prefix
    // with first "C" and length 2, so the root separator stays outside the prefix.
    if (is_drive(path)) return PathPrefix{Kind::disk, path.substr(0, 1), {}, 2};
    return std::nullopt;
  }
  if (path.starts_with("\\\\?\\")) {
    const std::string_view rest = path.substr(4);
    if (rest.starts_with("UNC\\")) {
      auto [server, after] = next_part(rest.substr(4), true);
      auto [share, tail] = next_part(after, true);
      // The 8 counts "\\?\UNC\"; "\\?\UNC\srv\sh\x" gives 8 + 3 + 1 + 2 = 14, and with no share
      // the separator before it is not counted.
      const std::size_t length = 8 + server.size() + (share.empty() ? 0 : 1 + share.size());
      return PathPrefix{Kind::verbatim_unc, server, share, length};
    }
    // The drive must stand alone or be followed by "\", so "\\?\C:x" falls through to the verbatim
    // name "C:x"; 6 covers "\\?\C:".
    if (is_drive(rest) && (rest.size() == 2 || rest[2] == '\\'))
      return PathPrefix{Kind::verbatim_disk, rest.substr(0, 1), {}, 6};
    auto [name, tail] = next_part(rest, true);
    return PathPrefix{Kind::verbatim, name, {}, 4 + name.size()};
  }
  // Through sep, "//./COM1" is a device prefix as well as "\\.\COM1", since "/" counts here
  // outside the verbatim form.
  if (path.size() >= 4 && path[2] == '.' && sep(3)) {
    auto [device, tail] = next_part(path.substr(4), false);
    return PathPrefix{Kind::device, device, {}, 4 + device.size()};
  }
  auto [server, after] = next_part(path.substr(2), false);
  auto [share, tail] = next_part(after, false);
  // "\\srv" or "\\\x" leave a part empty and yield no prefix; "\\srv\sh" covers 2 + 3 + 1 + 2 = 8
  // bytes.
  if (server.empty() || share.empty()) return std::nullopt;
  return PathPrefix{Kind::unc, server, share, 2 + server.size() + 1 + share.size()};
}

}  // namespace zv::platform
