// Linux: a written Debian package goes to the desktop's default handler for Debian packages (GIO),
// whatever the file's name or the guess of its type.
#include "platform/installer.hpp"

#include "platform/linux/gio_launch.hpp"

namespace zv::platform {
namespace {

constexpr const char* debian_package_type = "application/vnd.debian.binary-package";

// A handler started over D-Bus gets its request from a message that GIO only queues; the agent
// ends right after the start, so the message must have left first.
void flush_session_bus() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}

}  // namespace

Result<void> start_installer(const std::filesystem::path& installer, InstallerKind kind,
                             const std::vector<std::string>&) {
  if (kind != InstallerKind::deb) return fail("invalid updater binary format");
  auto started = launch_default_handler(installer, debian_package_type, "the installer could not be started");
  if (!started) return started;
  flush_session_bus();
  return {};
}

}  // namespace zv::platform
