// The system's folder picker (IFileOpenDialog, folders only), for the Windows shell.
#pragma once

#include <optional>
#include <string>

namespace zv::platform::windows {

// Blocks until the picker closes; the chosen folder, or nullopt when cancelled or refused.
// Defaults: no title, no starting folder, no filters, no owner window.
std::optional<std::string> pick_folder();

}  // namespace zv::platform::windows
