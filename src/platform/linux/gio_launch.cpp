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

// Takes ownership of the error at once, so it is freed whether or not the launch started; on
// failure GIO's message is used, else no_message.
Result<void> started_or_error(gboolean started, GError* raw_error, std::string_view no_message) {
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!started) return fail(error ? std::string(error->message) : std::string(no_message));
  return {};
}

}  // namespace

Result<void> launch_default_handler_for_uri(const std::string& uri, std::string_view no_message) {
  GError* raw_error = nullptr;
  gboolean started = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error);
  return started_or_error(started, raw_error, no_message);
}

Result<void> launch_default_handler(const std::filesystem::path& path, std::string_view content_type,
                                    std::string_view no_message) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  // With no type, the file's URI goes to the handler of its scheme, which for a file URI picks by
  // the file's own type.
  if (content_type.empty()) {
    std::unique_ptr<gchar, GFreeText> uri(g_file_get_uri(file.get()));
    return launch_default_handler_for_uri(uri.get(), no_message);
  }
  // The string copy gives the NUL-terminated text that a string_view cannot promise; FALSE means
  // the handler need not accept URIs.
  GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_type(std::string(content_type).c_str(), FALSE));
  // GIO's own words when a file has no handler; get_default_for_type gives none.
  if (!handler) return fail("No application is registered as handling this file");
  // A one-element list on the stack, enough because it only has to live through the launch call,
  // which reads it.
  GList files{file.get(), nullptr, nullptr};
  GError* raw_error = nullptr;
  gboolean started = g_app_info_launch(handler.get(), &files, nullptr, &raw_error);
  return started_or_error(started, raw_error, no_message);
}

}  // namespace zv::platform
