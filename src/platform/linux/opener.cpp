// Linux: the desktop's default handler for the path's file URI or for a link, through GIO.
#include "platform/opener.hpp"

#include <filesystem>
#include <system_error>

#include "platform/linux/gio_launch.hpp"
#include "platform/system_error.hpp"

namespace zv::platform {

Result<void> open_with_default_handler(const std::string& path) {
  // GIO's own message for a missing path is not the system's; check first.
  std::error_code error;
  if (!std::filesystem::exists(path, error))
    return fail(system_error_text(error ? error : std::make_error_code(std::errc::no_such_file_or_directory)));
  return launch_default_handler(path, {}, "no default handler");
}

Result<void> open_link(const std::string& uri) { return launch_default_handler_for_uri(uri, "no default handler"); }

}  // namespace zv::platform
