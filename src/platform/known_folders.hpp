// The user's known folders. Linux: roaming data $XDG_CONFIG_HOME, else ~/.config; local data
// $XDG_DATA_HOME, else ~/.local/share (relative XDG values are ignored); home $HOME, else the
// password database. Windows: FOLDERID_RoamingAppData, FOLDERID_LocalAppData, FOLDERID_Profile.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.hpp"

namespace zv::platform {

enum class KnownFolder { roaming_data, local_data, home };

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The folder's path as the system gives it, or an error text when it cannot be resolved.
  virtual Result<std::filesystem::path> resolve(KnownFolder folder) const = 0;
};

std::unique_ptr<KnownFolders> system_known_folders();

}  // namespace zv::platform
