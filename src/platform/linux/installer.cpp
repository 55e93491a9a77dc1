// Linux: the written installer goes to the desktop's default handler for its file type (GIO).
#include "platform/installer.hpp"

#include <gio/gio.h>

#include <memory>

namespace zv::platform {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

Result<void> start_installer(const std::filesystem::path& installer, InstallerKind,
                             const std::vector<std::string>&) {
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(installer.c_str()));
  std::unique_ptr<char, GFree> uri(g_file_get_uri(file.get()));
  GError* raw_error = nullptr;
  gboolean started = g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw_error);
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!started) return fail(error ? std::string(error->message) : std::string("the installer could not be started"));
  return {};
}

}  // namespace zv::platform
