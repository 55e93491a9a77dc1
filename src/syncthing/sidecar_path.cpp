// Only text rules here: the same code resolves Windows paths on Linux in the tests.
#include "syncthing/sidecar_path.hpp"

namespace zv::syncthing {
namespace {

using platform::is_path_separator;

// Length of the part that is never removed: "/", or a Windows prefix ("C:", "\\server\share",
// "\\?\C:" ...) with the separator that follows it, or a lone separator.
std::size_t root_length(std::string_view p, PathStyle style, bool& verbatim) {
  verbatim = false;
  if (style == PathStyle::posix) return p.starts_with('/') ? 1 : 0;
  const auto prefix = platform::windows_path_prefix(p);
  std::size_t length = prefix ? prefix->length : 0;
  verbatim = prefix && prefix->verbatim();
  if (length < p.size() && is_path_separator(p[length], style, verbatim)) ++length;
  return length;
}

struct Split {
  std::string_view parent;
  std::string_view name;
  bool has_parent;
};

// The last component and what lies before it, trailing separators ignored.
Split split_last(std::string_view p, PathStyle style) {
  bool verbatim = false;
  const std::size_t root = root_length(p, style, verbatim);
  std::size_t end = p.size();
  while (end > root && is_path_separator(p[end - 1], style, verbatim)) --end;
  if (end == root) return {p.substr(0, root), {}, false};
  std::size_t start = end;
  while (start > root && !is_path_separator(p[start - 1], style, verbatim)) --start;
  std::size_t parent_end = start;
  while (parent_end > root && is_path_separator(p[parent_end - 1], style, verbatim)) --parent_end;
  return {p.substr(0, parent_end), p.substr(start, end - start), true};
}

std::string join(std::string_view folder, std::string_view name, PathStyle style) {
  std::string out(folder);
  const char separator = style == PathStyle::windows ? '\\' : '/';
  if (!out.empty() && out.back() != separator && !(style == PathStyle::windows && out.back() == '/') &&
      !(style == PathStyle::windows && out.size() == 2 && out[1] == ':'))
    out.push_back(separator);
  out.append(name);
  return out;
}

bool has_exe_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "exe";
}

}  // namespace

Result<std::string> sidecar_path(std::string_view executable, std::string_view name, PathStyle style) {
  const Split exe = split_last(executable, style);
  if (!exe.has_parent) return fail("current executable path has no parent");
  std::string_view folder = exe.parent;
  if (const Split up = split_last(folder, style); up.has_parent && up.name == "deps") folder = up.parent;
  std::string path = join(folder, name, style);
  if (style == PathStyle::windows && !has_exe_extension(name)) path += ".exe";
  return path;
}

}  // namespace zv::syncthing
