// A verified package: its kind from its first bytes, and the installer written from it into a new
// folder under the system's temporary folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "updater/update.hpp"

namespace zv::updater {

enum class PackageKind { zip, executable, msi };

// Fails with "invalid updater binary format".
Result<PackageKind> package_kind(std::string_view bytes);

// A new, empty folder of this user's under `parent`; the system's message when it cannot be made.
Result<std::filesystem::path> make_update_folder(const std::filesystem::path& parent);

// Call only with verified bytes. An executable or installer package becomes one file; a ZIP
// archive is unpacked (every entry must stay inside the folder) and its first ".exe" or ".msi"
// at the top gives the installer. The files stay after the installer starts.
Result<InstallerFile> write_package(std::string_view bytes, const std::filesystem::path& temp_root);

// The same under the system's temporary folder.
Result<InstallerFile> write_package(std::string_view bytes);

}  // namespace zv::updater
