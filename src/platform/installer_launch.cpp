// Only OS-independent code here: the Windows command lines of an installer start.
#include "platform/installer.hpp"

#include "platform/command_line.hpp"

namespace zv::platform {

InstallerLaunch windows_installer_launch(const std::string& installer, InstallerKind kind,
                                         const std::vector<std::string>& agent_args,
                                         const std::optional<std::string>& system_root) {
  if (kind == InstallerKind::executable) {
    std::string parameters = "/P /R /UPDATE /ARGS";
    for (const auto& arg : agent_args) parameters += " " + quote_windows_argument(arg);
    return {installer, parameters};
  }
  std::string program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
  std::string launch_args;
  for (const auto& arg : agent_args) {
    if (!launch_args.empty()) launch_args += ' ';
    launch_args += quote_windows_argument(arg);
  }
  // Inside a quoted property value a double quote is written twice.
  std::string property;
  for (char c : launch_args) property += c == '"' ? std::string("\"\"") : std::string(1, c);
  std::string parameters = "/i \"" + installer + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"" +
                           property + "\"";
  return {program, parameters};
}

}  // namespace zv::platform
