// Which folders may be shared: an existing directory, not the user's home folder itself, not
// named ".git".
#pragma once

#include <optional>
#include <string>

#include "platform/known_folders.hpp"

namespace zv::commands {

inline constexpr const char* not_a_directory = "not_a_directory";
inline constexpr const char* home_root_not_allowed = "home_root_not_allowed";
inline constexpr const char* git_folder_not_allowed = "git_folder_not_allowed";

// None when the folder is accepted, else one of the three codes; the first test that hits decides.
// The home folder is asked for anew at each call; when it cannot be resolved its test is skipped.
// Thread-safe: holds no lock and keeps nothing.
std::optional<std::string> reject_reason(const std::string& path, const platform::KnownFolders& folders);

}  // namespace zv::commands
