// Linux: a written Debian package goes to the desktop's default handler for Debian packages (GIO),
// whatever the file's name or the guess of its type.
#include "platform/installer.hpp"

#include <gio/gio.h>

#include <memory>

namespace zv::platform {
namespace {

constexpr const char* debian_package_type = "application/vnd.debian.binary-package";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// A handler started over D-Bus gets its request from a message that GIO only queues; the agent
// ends right after the start, so the message must have left first.
void flush_session_bus() {
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}

}  // namespace

Result<void> start_installer(const std::filesystem::path& installer, InstallerKind kind,
                             const std::vector<std::string>&) {
  if (kind != InstallerKind::deb) return fail("invalid updater binary format");
  std::unique_ptr<GAppInfo, GObjectUnref> handler(g_app_info_get_default_for_type(debian_package_type, FALSE));
  // GIO's own words when a file has no handler; get_default_for_type gives none.
  if (!handler) return fail("No application is registered as handling this file");
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(installer.c_str()));
  GList files{file.get(), nullptr, nullptr};
  GError* raw_error = nullptr;
  gboolean started = g_app_info_launch(handler.get(), &files, nullptr, &raw_error);
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!started) return fail(error ? std::string(error->message) : std::string("the installer could not be started"));
  flush_session_bus();
  return {};
}

}  // namespace zv::platform
