#include "commands/folder_rule.hpp"

#include <filesystem>
#include <system_error>

#include "commands/path_components.hpp"

namespace zv::commands {

std::optional<std::string> reject_reason(const std::string& path, const platform::KnownFolders& folders) {
  std::error_code error;
  // follows links; anything that cannot be examined counts as no directory
  if (path.empty() || !std::filesystem::is_directory(std::filesystem::path(path), error) || error) {
    return not_a_directory;
  }
  PathStyle style = syncthing::native_path_style();
  if (auto home = folders.resolve(platform::KnownFolder::home)) {
    if (same_path(path, home->string(), style)) return home_root_not_allowed;
  }
  if (own_name(path, style) == ".git") return git_folder_not_allowed;
  return std::nullopt;
}

}  // namespace zv::commands
