// The native folder picker: a modal GTK folder chooser.
#pragma once

#include <optional>
#include <string>

namespace zv::shell::gtk {

// Blocks the UI thread until the chooser closes; the folder's path, its URL when it has no local
// path, or nullopt when cancelled.
std::optional<std::string> pick_folder();

}  // namespace zv::shell::gtk
