// The Linux start of an installer: the desktop's default handler for Debian packages, as the
// desktop's own configuration says. Each test runs in its own process with its own XDG folders.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/installer.hpp"
#include "updater/debian_package.hpp"
#include "updater/signing.hpp"
#include "updater/test_desktop.hpp"

namespace zv::platform {
namespace {
namespace fs = std::filesystem;

class DebianInstallerStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name that says nothing of its type: the handler is chosen by the Debian type alone.
    package_ = folder_.path() / "zirora-vavizez-setup.deb";
    updater::test::write_file(package_, updater::test::debian_package(folder_.path()));
  }

  updater::test::TempFolder folder_;
  updater::test::TestDesktop desktop_{folder_.path() / "desktop"};
  fs::path package_;
};

TEST_F(DebianInstallerStart, TheDefaultDebianHandlerReceivesThePackage) {
  desktop_.register_debian_handler();
  auto started = start_installer(package_, InstallerKind::deb, {});
  ASSERT_TRUE(started.has_value()) << started.error();
  auto received = desktop_.received();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->path, package_);
  EXPECT_EQ(received->bytes, updater::test::read_file(package_));
}

TEST_F(DebianInstallerStart, WithoutADebianHandlerTheSystemsMessageIsGiven) {
  auto started = start_installer(package_, InstallerKind::deb, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No application is registered as handling this file");
}

TEST_F(DebianInstallerStart, ADebianHandlerTheSystemCannotStartGivesTheSystemsMessage) {
  desktop_.register_debian_handler(updater::test::TestDesktop::Handler::needs_a_terminal);
  desktop_.hide_terminals();
  auto started = start_installer(package_, InstallerKind::deb, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Unable to find terminal required for application");
  EXPECT_FALSE(desktop_.handler_ran());
}

// The handler of the test desktop's DBusActivatable entry, played by this process: it owns the
// entry's bus name and records the files that org.freedesktop.Application.Open asks it to open.
class DBusPackageInstaller {
 public:
  DBusPackageInstaller() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    static const char* xml =
        "<node><interface name='org.freedesktop.Application'>"
        "<method name='Activate'><arg type='a{sv}' direction='in'/></method>"
        "<method name='Open'><arg type='as' direction='in'/><arg type='a{sv}' direction='in'/></method>"
        "<method name='ActivateAction'><arg type='s' direction='in'/><arg type='av' direction='in'/>"
        "<arg type='a{sv}' direction='in'/></method></interface></node>";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          if (std::string(method) == "Open") {
            GVariantIter* uris = nullptr;
            g_variant_get(parameters, "(as@a{sv})", &uris, nullptr);
            const char* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri)) static_cast<DBusPackageInstaller*>(self)->opened_.push_back(uri);
            g_variant_iter_free(uris);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    // Calls are answered on this context, which received() runs.
    g_main_context_push_thread_default(context_);
    registration_ = g_dbus_connection_register_object(bus_, "/voroz/zoderi/TestPackageInstaller",
                                                      node_->interfaces[0], &vtable, this, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", updater::test::TestDesktop::dbus_handler_name, 0u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned_ = result == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
      g_variant_unref(reply);
    }
  }
  ~DBusPackageInstaller() {
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (node_) g_dbus_node_info_unref(node_);
    if (bus_) g_object_unref(bus_);
    g_main_context_unref(context_);
  }
  DBusPackageInstaller(const DBusPackageInstaller&) = delete;
  DBusPackageInstaller& operator=(const DBusPackageInstaller&) = delete;

  bool ready() const { return owned_ && registration_ != 0; }

  // The files asked for so far, waiting up to ten seconds for `count` of them.
  const std::vector<std::string>& received(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (opened_.size() < count && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(context_, FALSE)) g_usleep(10'000);
    }
    return opened_;
  }

 private:
  GMainContext* context_ = g_main_context_new();
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  bool owned_ = false;
  std::vector<std::string> opened_;
};

// GIO only queues the Open message of such a handler, and the agent ends right after the start
// (measured without a flush: 8 of 40 requests never arrived). Each start runs in a process of its
// own that ends at once; 40 of them make a lost one all but certain.
TEST_F(DebianInstallerStart, ADebianHandlerStartedOverDBusGetsEveryRequestThoughTheAgentEndsAtOnce) {
  desktop_.register_debian_handler(updater::test::TestDesktop::Handler::over_dbus);
  DBusPackageInstaller handler;
  ASSERT_TRUE(handler.ready());

  constexpr std::size_t starts = 40;
  for (std::size_t i = 0; i < starts; ++i) {
    ASSERT_TRUE(updater::test::run(std::string(ZV_START_THEN_EXIT) + " '" + package_.string() + "'")) << i;
  }
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(package_.c_str()), g_object_unref);
  std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), g_free);
  EXPECT_EQ(handler.received(starts), std::vector<std::string>(starts, uri.get()));
}

}  // namespace
}  // namespace zv::platform
