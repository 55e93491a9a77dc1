// Handing a verified installer to the system. The command-line rules are portable so they can be
// tested anywhere; the start itself is one implementation per OS.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zv::platform {

// Windows: an executable or an installer package; Linux: a Debian package.
enum class InstallerKind { executable, msi, deb };

// What the system's "open" operation receives on Windows.
struct InstallerLaunch {
  std::string program;     // the installer itself, or msiexec.exe
  std::string parameters;  // one command line, arguments separated by single blanks
};

// The Windows launch of a written installer in passive mode. `installer` is the Windows path;
// `agent_args` are the agent's own arguments after its program name; `system_root` is the
// system root folder when known (msiexec is then taken from its System32, else from the search
// path).
InstallerLaunch windows_installer_launch(const std::string& installer, InstallerKind kind,
                                         const std::vector<std::string>& agent_args,
                                         const std::optional<std::string>& system_root);

// Starts the installer: on Windows with the launch above, on Linux through the desktop's default
// handler for Debian packages. Gives the system's message when it refuses or has no handler; a
// kind the running system does not install gives "invalid updater binary format".
Result<void> start_installer(const std::filesystem::path& installer, InstallerKind kind,
                             const std::vector<std::string>& agent_args);

}  // namespace zv::platform
