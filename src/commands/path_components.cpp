#include "commands/path_components.hpp"

#include <cctype>

namespace zv::commands {

namespace {

using Kind = PathComponent::Kind;

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

struct Prefix {
  std::string key;           // kind and normalised parts
  std::size_t length = 0;    // bytes of the path it covers
  bool verbatim = false;
  bool implicit_root = false;  // UNC and device prefixes stand for a root of their own
};

// The first component of `rest` up to a separator, and what follows that separator.
std::pair<std::string_view, std::string_view> next_part(std::string_view rest, bool verbatim) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\' || (!verbatim && rest[i] == '/')) return {rest.substr(0, i), rest.substr(i + 1)};
  }
  return {rest, {}};
}

std::optional<char> drive_letter(std::string_view s) {
  if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  }
  return std::nullopt;
}

std::optional<Prefix> windows_prefix(std::string_view path) {
  // Only the first bytes decide the kind; "/" counts as "\" there except in "\\?\" itself.
  auto sep = [&](std::size_t i) { return i < path.size() && is_windows_separator(path[i]); };
  if (sep(0) && sep(1)) {
    std::string_view head = path.substr(0, std::min<std::size_t>(4, path.size()));
    if (head == "\\\\?\\") {
      std::string_view rest = path.substr(4);
      if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && rest[3] == '\\') {
        auto [server, after] = next_part(rest.substr(4), true);
        auto [share, tail] = next_part(after, true);
        (void)tail;
        std::size_t length = 8 + server.size() + (share.empty() ? 0 : 1 + share.size());
        return Prefix{"verbatim-unc:" + std::string(server) + "\\" + std::string(share), length, true, true};
      }
      if (auto letter = drive_letter(rest); letter && (rest.size() == 2 || rest[2] == '\\')) {
        return Prefix{std::string("verbatim-disk:") + *letter, 6, true, true};
      }
      auto [name, tail] = next_part(rest, true);
      (void)tail;
      return Prefix{"verbatim:" + std::string(name), 4 + name.size(), true, true};
    }
    if (path.size() >= 4 && path[2] == '.' && is_windows_separator(path[3])) {
      auto [device, tail] = next_part(path.substr(4), false);
      (void)tail;
      return Prefix{"device:" + std::string(device), 4 + device.size(), false, true};
    }
    auto [server, after] = next_part(path.substr(2), false);
    auto [share, tail] = next_part(after, false);
    (void)tail;
    if (!server.empty() && !share.empty()) {
      return Prefix{"unc:" + std::string(server) + "\\" + std::string(share),
                    2 + server.size() + 1 + share.size(), false, true};
    }
    return std::nullopt;
  }
  if (auto letter = drive_letter(path)) return Prefix{std::string("disk:") + *letter, 2, false, false};
  return std::nullopt;
}

}  // namespace

std::vector<PathComponent> path_components(std::string_view path, PathStyle style) {
  std::vector<PathComponent> out;
  std::optional<Prefix> prefix;
  if (style == PathStyle::windows) prefix = windows_prefix(path);
  bool verbatim = prefix && prefix->verbatim;
  auto is_sep = [&](char c) {
    if (style == PathStyle::posix) return c == '/';
    return verbatim ? c == '\\' : is_windows_separator(c);
  };

  std::string_view rest = path;
  if (prefix) {
    out.push_back({Kind::prefix, prefix->key});
    rest = path.substr(std::min(prefix->length, path.size()));
  }
  bool physical_root = !rest.empty() && is_sep(rest[0]);
  bool has_root = physical_root || (prefix && prefix->implicit_root);
  if (physical_root || (prefix && prefix->implicit_root && !verbatim)) out.push_back({Kind::root, {}});

  // "." at the very start of a relative path stays.
  if (!has_root && !rest.empty() && rest[0] == '.' && (rest.size() == 1 || is_sep(rest[1]))) {
    out.push_back({Kind::current, {}});
    rest.remove_prefix(1);
  }

  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !is_sep(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    if (part.empty()) {
      // repeated or trailing separator
    } else if (part == ".") {
      if (verbatim) out.push_back({Kind::current, {}});
    } else if (part == "..") {
      out.push_back({Kind::parent, {}});
    } else {
      out.push_back({Kind::name, std::string(part)});
    }
    i = j + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b, PathStyle style) {
  return path_components(a, style) == path_components(b, style);
}

std::optional<std::string> own_name(std::string_view path, PathStyle style) {
  auto components = path_components(path, style);
  if (components.empty() || components.back().kind != Kind::name) return std::nullopt;
  return components.back().text;
}

}  // namespace zv::commands
