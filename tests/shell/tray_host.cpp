/*
 * Plays the tray watcher on a given session bus for tests. A background thread connects, registers
 * the watcher object, claims the watcher's well-known name, then runs a GLib main loop that
 * appends each item registration to a list shared under a mutex. The constructor blocks until that
 * thread reports ready or an error. Test threads then wait on the condition variable for
 * registrations. They read an item's menu with blocking calls on the same connection: the menu
 * path, then the dbusmenu layout flattened to id and label pairs. A click sends an event for the
 * entry whose label matches.
 */
#include "tray_host.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zv::test {

namespace {

// Introspection data for the watcher. Only interfaces[0] of the parsed node is registered, so this
// interface must stay the first one.
constexpr const char* watcher_xml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// id is the dbusmenu item id that click sends back in its Event call.
struct MenuEntry {
  int id;
  std::string label;
};

// Walks a layout node of type (ia{sv}av) depth first, adding a parent before its children, so the
// output follows menu order. The root (id 0) and entries without a label are skipped. Each child
// arrives wrapped in a variant, which is unwrapped before recursing, and every reference taken
// with @ or g_variant_iter_next_value is released.
void collect(GVariant* layout, std::vector<MenuEntry>& out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  const gchar* label = nullptr;
  // "&s" borrows the string from props; push_back copies it into a std::string before props is
  // unreferenced.
  if (id != 0 && g_variant_lookup(props, "label", "&s", &label)) out.push_back({id, label});
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    GVariant* inner = g_variant_get_variant(child);
    collect(inner, out);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

}  // namespace

// Shared by the test thread and the loop thread: mutex guards items, ready and error, and changed
// is signalled on each registration and once when start-up ends.
struct TrayHost::Impl {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TrayItem> items;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  std::thread thread;
  bool ready = false;
  std::string error;

  // Runs on the loop thread. A leading '/' marks an object path, and then the caller's unique name
  // is the bus. Otherwise the given name is the bus, with the usual item path. For example,
  // ":1.42" gives {":1.42", "/StatusNotifierItem"}, while "/a/Item" sent from :1.7 gives {":1.7",
  // "/a/Item"}. Every method, the host registration too, gets an empty reply.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      TrayItem item = service[0] == '/' ? TrayItem{sender, service} : TrayItem{service, "/StatusNotifierItem"};
      {
        std::lock_guard lock(impl->mutex);
        impl->items.push_back(item);
      }
      impl->changed.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // IsStatusNotifierHostRegistered is always true and ProtocolVersion 0. Any other property name
  // falls through to the item list, each entry being bus and path joined with nothing between.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    std::lock_guard lock(impl->mutex);
    for (const auto& i : impl->items) g_variant_builder_add(&b, "s", (i.bus + i.path).c_str());
    return g_variant_builder_end(&b);
  }

  // Pushing the new context as this thread's default before connecting makes the connection
  // dispatch its handlers on this loop. ready is set even when connecting fails, so the waiting
  // constructor is woken in that case too. Any error text is stored under the same lock before
  // ready is published. The thread then stays in the loop until it is quit.
  void run(const std::string& address) {
    context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop = g_main_loop_new(context, FALSE);
    GError* err = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (connection) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
      // The vtable is static so it outlives the registration; the user data handed to both
      // callbacks is this Impl.
      static const GDBusInterfaceVTable vtable{&Impl::on_call, &Impl::on_get, nullptr, {}};
      g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                        nullptr, &err);
      g_dbus_node_info_unref(node);
      // Claims the watcher's well-known name through the bus driver's RequestName, so calls
      // addressed to that name reach this connection. The reply itself is only released; a failure
      // shows up in err.
      GVariant* r = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      if (r) g_variant_unref(r);
    }
    {
      std::lock_guard lock(mutex);
      if (err) error = err->message;
      ready = true;
    }
    g_clear_error(&err);
    changed.notify_all();
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  }
};

// Waits on changed until run sets ready. Any stored error text or a missing connection makes the
// constructor throw, with the GError message after the prefix.
TrayHost::TrayHost(const std::string& bus_address) : impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([this, bus_address] { impl_->run(bus_address); });
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return impl_->ready; });
  if (!impl_->error.empty() || !impl_->connection) {
    lock.unlock();
    throw std::runtime_error("tray host: " + impl_->error);
  }
}

// The loop is quit first so run returns and the thread can be joined. The connection, loop and
// context are released only after that, once no thread uses them.
TrayHost::~TrayHost() {
  if (impl_->loop) g_main_loop_quit(impl_->loop);
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->connection) g_object_unref(impl_->connection);
  if (impl_->loop) g_main_loop_unref(impl_->loop);
  if (impl_->context) g_main_context_unref(impl_->context);
}

// Returns a copy of the whole list whether the count was reached or the limit ran out, so callers
// check the size themselves.
std::vector<TrayItem> TrayHost::wait_items(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, limit, [&] { return impl_->items.size() >= count; });
  return impl_->items;
}

namespace {

// Reads the item's Menu property through the standard Properties interface, with a 5-second
// timeout and a required (v) reply. Any call failure, including an item without that property,
// gives nullopt.
std::optional<std::string> menu_path(GDBusConnection* c, const TrayItem& item) {
  GVariant* r = g_dbus_connection_call_sync(c, item.bus.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties",
                                            "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return std::nullopt;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::string path = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  g_variant_unref(r);
  return path;
}

// Makes two blocking calls: one for the menu path, then GetLayout from root id 0. The path is
// handed back through path_out so a caller can send events to the same menu object.
std::optional<std::vector<MenuEntry>> entries(GDBusConnection* c, const TrayItem& item, std::string& path_out) {
  auto path = menu_path(c, item);
  if (!path) return std::nullopt;
  path_out = *path;
  GVariant* r = g_dbus_connection_call_sync(c, item.bus.c_str(), path->c_str(), "com.canonical.dbusmenu", "GetLayout",
                                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return std::nullopt;
  guint32 revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(r, "(u@(ia{sv}av))", &revision, &layout);
  std::vector<MenuEntry> out;
  collect(layout, out);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

}  // namespace

// Keeps only the labels, in the flattened depth-first order; the ids are dropped.
std::optional<std::vector<std::string>> TrayHost::menu_labels(const TrayItem& item) {
  std::string path;
  auto found = entries(impl_->connection, item, path);
  if (!found) return std::nullopt;
  std::vector<std::string> labels;
  for (const auto& e : *found) labels.push_back(e.label);
  return labels;
}

// Re-reads the layout on each call, so the id sent is the current one. Only the first entry whose
// label matches exactly is clicked. Returns true once the Event call is made, even if that call
// fails. Returns false when the menu cannot be read or no label matches.
bool TrayHost::click(const TrayItem& item, const std::string& label) {
  std::string path;
  auto found = entries(impl_->connection, item, path);
  if (!found) return false;
  for (const auto& e : *found) {
    if (e.label != label) continue;
    GVariant* r = g_dbus_connection_call_sync(
        impl_->connection, item.bus.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (r) g_variant_unref(r);
    return true;
  }
  return false;
}

}  // namespace zv::test
