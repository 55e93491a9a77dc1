/*
 * Builds one AppIndicator from a TrayIconSpec. It writes the picture to a PNG named after the id,
 * points the indicator at that file, and attaches a menu whose items call the spec's handler with
 * the app handle and the item's id. Impl owns the indicator and menu references and the id strings
 * the callbacks point to, so all of them live exactly as long as the TrayIcon.
 */
#include "shell/gtk/tray_icon.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <vector>

#include "shell/gtk/pixbuf.hpp"

namespace zv::shell::gtk {

struct TrayIcon::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  MenuHandler on_menu;
  AppHandle* app = nullptr;
  // Each id sits behind a unique_ptr so its address stays fixed as the vector grows, because the
  // "activate" signals hold raw pointers to them.
  std::vector<std::unique_ptr<std::string>> item_ids;

  ~Impl() {
    if (indicator) g_object_unref(indicator);
    if (menu) g_object_unref(menu);
  }
};

namespace {

void on_item_activate(GtkMenuItem* item, gpointer user_data) {
  // The Impl comes from the item's object data and the id from the signal's user data.
  auto* impl = static_cast<TrayIcon::Impl*>(g_object_get_data(G_OBJECT(item), "zv-tray"));
  const auto* id = static_cast<const std::string*>(user_data);
  if (impl && impl->on_menu) impl->on_menu(*impl->app, *id);
}

}  // namespace

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const std::string& id, const TrayIconSpec& spec,
                                                   const std::filesystem::path& image_dir, AppHandle& app) {
  auto impl = std::make_unique<Impl>();
  impl->on_menu = spec.on_menu;
  impl->app = &app;

  // The file name comes only from `id`, so two icons with the same id share and overwrite one
  // file.
  const auto image_path = image_dir / (id + ".png");
  if (auto saved = save_png(spec.image, image_path); !saved) return fail(saved.error());

  impl->indicator = app_indicator_new(id.c_str(), image_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!impl->indicator) return fail("the notification-area icon cannot be created");
  app_indicator_set_icon_full(impl->indicator, image_path.c_str(), "");
  if (spec.tooltip) app_indicator_set_title(impl->indicator, spec.tooltip->c_str());

  // An indicator registers with the tray only once it has a menu; an icon without menu items
  // gets an empty one, which opens nothing.
  impl->menu = gtk_menu_new();
  // Sinking the floating reference gives Impl a real reference, which matches the unref in its
  // destructor.
  g_object_ref_sink(impl->menu);
  if (spec.menu) {
    for (const auto& entry : spec.menu->items) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      impl->item_ids.push_back(std::make_unique<std::string>(entry.id));
      // `impl.get()` stays valid after `impl` is moved into the TrayIcon, because only the pointer
      // moves and not the Impl itself.
      g_object_set_data(G_OBJECT(item), "zv-tray", impl.get());
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), impl->item_ids.back().get());
      gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), item);
      gtk_widget_show(item);
    }
  }
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  // Any earlier return destroys `impl`, which releases whatever indicator was already made.
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

}  // namespace zv::shell::gtk
