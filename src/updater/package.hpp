// A verified package: its kind from its first bytes, and the installer written from it into a new
// folder under the system's temporary folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "updater/update.hpp"

namespace zv::updater {

enum class PackageKind { zip, executable, msi, deb };

// Whose installers a package may hold: Windows (ZIP, executable, Windows Installer package) or a
// Debian desktop (Debian package, ZIP). ("linux" is a macro under GNU C++.)
enum class PackageTarget { windows, debian };

#if defined(_WIN32)
inline constexpr PackageTarget this_target = PackageTarget::windows;
#else
inline constexpr PackageTarget this_target = PackageTarget::debian;
#endif

// Fails with "invalid updater binary format" for anything `target` does not install.
Result<PackageKind> package_kind(std::string_view bytes, PackageTarget target = this_target);

// A new, empty folder of this user's under `parent`; the system's message when it cannot be made.
Result<std::filesystem::path> make_update_folder(const std::filesystem::path& parent);

// Call only with verified bytes. An executable, installer package or Debian package becomes one
// file; a ZIP archive is unpacked (every entry must stay inside the folder) and its first ".exe"
// or ".msi" (Windows) or ".deb" (Debian) at the top gives the installer. The files stay after the
// installer starts.
Result<InstallerFile> write_package(std::string_view bytes, const std::filesystem::path& temp_root,
                                    PackageTarget target = this_target);

// The same under the system's temporary folder.
Result<InstallerFile> write_package(std::string_view bytes);

}  // namespace zv::updater
