// Only text rules here: the same code resolves Windows paths on Linux in the tests.
#include "syncthing/sidecar_path.hpp"

#include <cctype>

namespace zv::syncthing {
namespace {

bool is_separator(char c, PathStyle style, bool verbatim) {
  if (style == PathStyle::posix) return c == '/';
  return c == '\\' || (!verbatim && c == '/');
}

// Length of the part that is never removed: "/", "C:\", "C:", "\", "\\server\share\",
// "\\?\C:\", "\\?\UNC\server\share\", "\\.\device\".
std::size_t root_length(std::string_view p, PathStyle style, bool& verbatim) {
  verbatim = false;
  if (style == PathStyle::posix) return p.starts_with('/') ? 1 : 0;
  auto sep = [&](std::size_t i) { return i < p.size() && is_separator(p[i], style, verbatim); };
  // up to and including the separator that ends component `from`
  auto after_component = [&](std::size_t from) {
    std::size_t i = from;
    while (i < p.size() && !sep(i)) ++i;
    return sep(i) ? i + 1 : i;
  };
  if (p.starts_with("\\\\?\\")) {
    verbatim = true;
    std::string_view rest = p.substr(4);
    if (rest.starts_with("UNC\\")) return after_component(after_component(8));
    if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':')
      return sep(6) ? 7 : 6;
    return after_component(4);
  }
  if (p.starts_with("\\\\.\\")) return after_component(4);
  if (p.size() >= 2 && sep(0) && sep(1)) return after_component(after_component(2));
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':')
    return sep(2) ? 3 : 2;
  return sep(0) ? 1 : 0;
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
  while (end > root && is_separator(p[end - 1], style, verbatim)) --end;
  if (end == root) return {p.substr(0, root), {}, false};
  std::size_t start = end;
  while (start > root && !is_separator(p[start - 1], style, verbatim)) --start;
  std::size_t parent_end = start;
  while (parent_end > root && is_separator(p[parent_end - 1], style, verbatim)) --parent_end;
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

PathStyle native_path_style() {
#ifdef _WIN32
  return PathStyle::windows;
#else
  return PathStyle::posix;
#endif
}

}  // namespace zv::syncthing
