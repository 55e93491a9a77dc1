// Linux: the one launch through GIO's default handlers, shared by the opener and the installer.
#include "platform/linux/gio_launch.hpp"

#include <string>

namespace zv::platform {
namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

struct GFreeText {
  void operator()(gchar* text) const { g_free(text); }
};

}  // namespace

Result<void> launch_default_handler(const std::filesystem::path& path, std::string_view content_type,
                                    std::string_view no_message) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* raw_error = nullptr;
  gboolean started = FALSE;
  if (content_type.empty()) {
    std::unique_ptr<gchar, GFreeText> uri(g_file_get_uri(file.get()));
    started = g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw_error);
  } else {
    GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_type(std::string(content_type).c_str(), FALSE));
    // GIO's own words when a file has no handler; get_default_for_type gives none.
    if (!handler) return fail("No application is registered as handling this file");
    GList files{file.get(), nullptr, nullptr};
    started = g_app_info_launch(handler.get(), &files, nullptr, &raw_error);
  }
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!started) return fail(error ? std::string(error->message) : std::string(no_message));
  return {};
}

}  // namespace zv::platform
