// The wiring of the GTK shell: run_application builds the application from the builder and the
// built-in record: its tray icons, its facilities in their order, the window "main" once the loop runs.
#include <gtk/gtk.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/application.hpp"
#include "shell/gtk/end_process.hpp"
#include "shell/gtk/gtk_app_handle.hpp"
#include "shell/gtk/main_window.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/gtk/web_view.hpp"

namespace zv::shell::gtk {

namespace {

// Takes the updater's endpoints and key from the built-in record and the product version as the
// version currently installed.
updater::Settings updater_settings_of(const config::BuiltInConfig& config) {
  updater::Settings settings;
  settings.endpoints = config.updater.endpoints;
  settings.pubkey = config.updater.pubkey;
  settings.current_version = config.product_version;
  return settings;
}

class GtkShell final : public Application {
 public:
  // handle_ is built from builder_ and config_, which are declared before it and so already
  // initialised; instance_ gets two callbacks into this shell, one run when the loop is ready and
  // one for each second launch.
  GtkShell(Builder builder, config::BuiltInConfig config)
      : builder_(std::move(builder)),
        config_(std::move(config)),
        handle_(builder_.state, builder_.storage, updater_settings_of(config_)),
        instance_({[this] { on_ready(); }, [this](Handover handover) { second_instance(std::move(handover)); }}) {}

  Result<void> run();

  AppHandle& handle() override { return handle_; }
  AppState& state() override { return handle_.state(); }
  const config::Image* default_window_icon() const override {
    // An image with no pixels counts as no icon.
    return config_.window_icon.rgba.empty() ? nullptr : &config_.window_icon;
  }
  Result<void> add_tray_icon(TrayIconSpec spec) override;
  std::shared_ptr<Window> window(std::string_view label) override {
    // Only the configured label matches, and until create_main_window has run, main_ is null, so
    // even that label gives nullptr.
    return label == config_.window.label ? main_ : nullptr;
  }

 private:
  Result<void> init_facilities();
  void on_ready();
  Result<void> create_main_window();
  void second_instance(Handover handover);

  Builder builder_;
  config::BuiltInConfig config_;
  GtkAppHandle handle_;
  SingleInstance instance_;
  std::filesystem::path runtime_dir_;
  std::unique_ptr<WebView> view_;
  std::shared_ptr<MainWindow> main_;
  std::vector<std::unique_ptr<TrayIcon>> tray_icons_;
  int next_tray_id_ = 0;
};

Result<void> GtkShell::add_tray_icon(TrayIconSpec spec) {
  // Without an id the shell numbers its own icons, "tray-1", then "tray-2"; the full id is the
  // identifier, a dash and this id, so identifier "app" and id "main" give "app-main".
  std::string id = spec.id ? *spec.id : "tray-" + std::to_string(++next_tray_id_);
  auto icon = TrayIcon::create(config_.identifier + "-" + id, spec, runtime_dir_, handle_);
  if (!icon) return fail(icon.error());
  tray_icons_.push_back(std::move(*icon));
  return {};
}

Result<void> GtkShell::init_facilities() {
  for (const auto facility : builder_.facilities) {
    // The launcher, dialogs, opener, updater and process control need nothing at start: they are
    // reached through AppHandle. The guard comes last and may end this process.
    if (facility == Facility::single_instance) {
      // A failure ends the loop over facilities and run() returns it, so the event loop never
      // starts.
      if (auto taken = instance_.take_guard(config_.identifier, runtime_dir_); !taken) return taken;
    }
  }
  return {};
}

void GtkShell::second_instance(Handover handover) {
  // A second launch with no handler is dropped; anything the handler throws is swallowed here, on
  // the UI thread.
  if (!builder_.on_second_instance) return;
  try {
    builder_.on_second_instance(handle_, std::move(handover.args), std::move(handover.cwd));
  } catch (...) {
  }
}

void GtkShell::on_ready() {
  // Runs once the loop is ready; setup_failed ends the process with code 101, so the setup hook
  // only ever sees an existing window.
  if (auto created = create_main_window(); !created) setup_failed(created.error());
  if (builder_.setup) {
    // Stays as the result when the hook throws something that is not a std::exception; a thrown
    // std::exception gives its own text instead.
    Result<void> setup = fail("the setup hook failed");
    try {
      setup = builder_.setup(*this);
    } catch (const std::exception& e) {
      setup = fail(e.what());
    } catch (...) {
    }
    if (!setup) setup_failed(setup.error());
  }
}

Result<void> GtkShell::create_main_window() {
  // The builder's commands and first-page callback are moved into the view, so this can run only
  // once.
  auto view = WebView::create(config_, handle_, std::move(builder_.commands),
                              {builder_.opener_link_handling, std::move(builder_.on_first_page_load)});
  if (!view) return fail(view.error());
  view_ = std::move(*view);
  auto window = MainWindow::create(instance_.application(), config_.window, config_.window_icon, view_->widget());
  if (!window) return fail(window.error());
  main_ = std::move(*window);
  // The handle gets the window before the page opens, so window requests from the page's commands
  // reach it.
  handle_.set_main_window(main_);

  // The page URL is page_origin, a slash and the configured path: a url of "index.html" gives
  // page_origin followed by "/index.html".
  view_->open(std::string(page_origin) + "/" + config_.window.url);
  if (config_.window.visible) (void)main_->show();
  return {};
}

Result<void> GtkShell::run() {
  // Without a display GTK cannot start and that error is returned; the per-user runtime folder,
  // owner-only, is then made for this identifier and handed to the tray icons and the instance
  // guard.
  if (!gtk_init_check(nullptr, nullptr)) return fail("the event loop cannot be created: no display");
  runtime_dir_ = std::filesystem::path(g_get_user_runtime_dir()) / config_.identifier;
  if (g_mkdir_with_parents(runtime_dir_.c_str(), 0700) != 0) return fail("cannot create " + runtime_dir_.string());

  // The shell's own icon from the tray settings: the tray picture, no menu.
  TrayIconSpec own;
  // Its id falls back to "main", and it is added before the facilities, so a failing tray stops
  // start-up before the guard is taken.
  own.id = config_.tray.id.value_or("main");
  own.image = config_.tray_image;
  if (auto icon = add_tray_icon(std::move(own)); !icon) return icon;

  if (auto facilities = init_facilities(); !facilities) return facilities;
  // The process ends inside this loop, so reaching the next line means the loop returned, which is
  // reported as an error.
  instance_.run();
  return fail("the event loop ended");
}

}  // namespace

Result<void> run_application(Builder builder, config::BuiltInConfig config) {
  // Lives until the process ends, which happens inside run().
  auto* shell = new GtkShell(std::move(builder), std::move(config));
  return shell->run();
}

}  // namespace zv::shell::gtk

namespace zv::shell {
Result<void> run_application(Builder builder, config::BuiltInConfig config) {
  // The toolkit-neutral entry point only forwards to the GTK shell.
  return gtk::run_application(std::move(builder), std::move(config));
}
}  // namespace zv::shell
