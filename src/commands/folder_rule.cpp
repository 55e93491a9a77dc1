#include "commands/folder_rule.hpp"

#include <filesystem>
#include <system_error>

#include "commands/path_components.hpp"

namespace zv::commands {

namespace {

// The page's texts are UTF-8 whatever the system's narrow encoding is.
std::filesystem::path from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string to_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::optional<std::string> reject_reason(const std::string& path, const platform::KnownFolders& folders) {
  std::error_code error;
  // follows links; anything that cannot be examined counts as no directory
  if (path.empty() || !std::filesystem::is_directory(from_utf8(path), error) || error) {
    return not_a_directory;
  }
  PathStyle style = platform::native_path_style();
  if (auto home = folders.resolve(platform::KnownFolder::home)) {
    if (same_path(path, to_utf8(*home), style)) return home_root_not_allowed;
  }
  if (own_name(path, style) == ".git") return git_folder_not_allowed;
  return std::nullopt;
}

}  // namespace zv::commands
