// A verified package: its kind from its first bytes, and the installer written from it into a new
// folder under the system's temporary folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "http/limits.hpp"
#include "platform/private_folder.hpp"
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

// Bounds of a ZIP package that no real release reaches. A release holds one installer of tens of
// MiB, perhaps with a few notes; the download stops at 128 MiB, and an installer is compressed
// already, so it unpacks to about its own size. Twice the download leaves room for a release whose
// files do shrink; the entry count bounds the files and folders a small archive can make.
inline constexpr std::size_t max_zip_entries = 256;
inline constexpr std::size_t max_unpacked_bytes = 2 * http::limits::package.max_reply;

// A new, empty "zirora-vavizez-update-<random>" folder under `parent`, private to this user from
// its creation; the system's message when it cannot be made.
Result<platform::PrivateFolder> make_update_folder(const std::filesystem::path& parent);

// Call only with verified bytes. An executable, installer package or Debian package becomes one
// file; a ZIP archive is unpacked (every entry must stay inside the folder, and the archive within
// the bounds above) and its first ".exe" or ".msi" (Windows) or ".deb" (Debian) at the top gives
// the installer. Every file is created new in the update folder, never through a link. The files
// stay after the installer starts; a failure removes the folder.
Result<InstallerFile> write_package(std::string_view bytes, const std::filesystem::path& temp_root,
                                    PackageTarget target = this_target);

// The same under the system's temporary folder.
Result<InstallerFile> write_package(std::string_view bytes);

}  // namespace zv::updater
