// Paths as lists of components; the prefixes come from the one Windows prefix reader.
#include "commands/path_components.hpp"

#include <cctype>

namespace zv::commands {

namespace {

using Kind = PathComponent::Kind;

// Reads only the first byte, so the drive-letter part must be non-empty; the cast through unsigned
// char keeps bytes above 0x7F valid input for toupper.
char upper(std::string_view letter) { return static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0]))); }

// The prefix's kind and parts as compared: drive letters without regard to case, the rest as written.
std::string prefix_key(const platform::PathPrefix& prefix) {
  using Prefix = platform::PathPrefix::Kind;
  const std::string first(prefix.first);
  switch (prefix.kind) {
    case Prefix::disk: return std::string("disk:") + upper(prefix.first);
    case Prefix::unc: return "unc:" + first + "\\" + std::string(prefix.second);
    case Prefix::device: return "device:" + first;
    case Prefix::verbatim: return "verbatim:" + first;
    case Prefix::verbatim_disk: return std::string("verbatim-disk:") + upper(prefix.first);
    case Prefix::verbatim_unc: return "verbatim-unc:" + first + "\\" + std::string(prefix.second);
  }
  return {};
}

}  // namespace

std::vector<PathComponent> path_components(std::string_view path, PathStyle style) {
  std::vector<PathComponent> out;
  std::optional<platform::PathPrefix> prefix;
  if (style == PathStyle::windows) prefix = platform::windows_path_prefix(path);
  // After a verbatim prefix only "\" separates and "." is kept, so this one flag steers both the
  // separator test and the "." case in the loop.
  const bool verbatim = prefix && prefix->verbatim();
  auto is_sep = [&](char c) { return platform::is_path_separator(c, style, verbatim); };

  std::string_view rest = path;
  if (prefix) {
    out.push_back({Kind::prefix, prefix_key(*prefix)});
    // min keeps substr in range when the prefix claims more bytes than the path has; rest is then
    // empty.
    rest = path.substr(std::min(prefix->length, path.size()));
  }
  bool physical_root = !rest.empty() && is_sep(rest[0]);
  bool has_root = physical_root || (prefix && prefix->has_root());
  // A verbatim prefix adds a root only through a separator that follows it, while another prefix
  // that counts as rooted adds one by itself.
  if (physical_root || (prefix && prefix->has_root() && !verbatim)) out.push_back({Kind::root, {}});

  // "." at the very start of a relative path stays.
  if (!has_root && !rest.empty() && rest[0] == '.' && (rest.size() == 1 || is_sep(rest[1]))) {
    out.push_back({Kind::current, {}});
    rest.remove_prefix(1);
  }

  std::size_t i = 0;
  // Uses <= so the part after the last separator is still visited; e.g. posix "a//b/" gives the
  // parts "a", "", "b" and "", so only the names a and b are added.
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
    // Steps past the separator; when j already stood at the end this goes past rest.size() and
    // ends the loop, and an empty rest makes a single pass that adds nothing.
    i = j + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b, PathStyle style) {
  return path_components(a, style) == path_components(b, style);
}

std::optional<std::string> own_name(std::string_view path, PathStyle style) {
  auto components = path_components(path, style);
  // e.g. "/a/.." ends in a parent and "C:\" in a root, so both give none.
  if (components.empty() || components.back().kind != Kind::name) return std::nullopt;
  return components.back().text;
}

}  // namespace zv::commands
