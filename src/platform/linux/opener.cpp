// Linux: the desktop's default handler for the path's file URI, through GIO.
#include "platform/opener.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <system_error>

#include "platform/system_error.hpp"

namespace zv::platform {

Result<void> open_with_default_handler(const std::string& path) {
  // GIO's own message for a missing path is not the system's; check first.
  std::error_code error;
  if (!std::filesystem::exists(path, error))
    return fail(system_error_text(error ? error : std::make_error_code(std::errc::no_such_file_or_directory)));
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* gerror = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &gerror);
  g_free(uri);
  if (!launched) {
    std::string text = gerror ? gerror->message : "no default handler";
    g_clear_error(&gerror);
    return fail(text);
  }
  return {};
}

}  // namespace zv::platform
