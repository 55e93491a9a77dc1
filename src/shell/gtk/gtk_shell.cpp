// The GTK shell: GtkApplication, the window "main" with its web view, the command bridge, the
// tray icons and the facilities that commands reach through AppHandle.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "creds/storage.hpp"
#include "lib/app_state.hpp"
#include "platform/child_process.hpp"
#include "platform/installer.hpp"
#include "platform/instance_lock.hpp"
#include "platform/opener.hpp"
#include "runtime/runtime.hpp"
#include "shell/application.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/handover.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/gtk/pixbuf.hpp"
#include "shell/gtk/tray_icon.hpp"

namespace zv::shell::gtk {

namespace {

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  // Static destructors would wait on running tasks; the process ends here as it is.
  std::quick_exit(code);
}

[[noreturn]] void setup_failed(const std::string& text) {
  std::cerr << "Failed to setup app: " << text << std::endl;
  end_process(101);
}

// The command line of this process, read from the system: the agent itself reads no argument,
// but a second launch hands its arguments on.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  gchar* contents = nullptr;
  gsize length = 0;
  if (g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) {
    std::string all(contents, length);
    size_t start = 0;
    while (start < all.size()) {
      auto end = all.find('\0', start);
      if (end == std::string::npos) end = all.size();
      args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    g_free(contents);
  }
  return args;
}

std::string current_dir() {
  gchar* dir = g_get_current_dir();
  std::string out = dir;
  g_free(dir);
  return out;
}

class MainWindow final : public Window {
 public:
  MainWindow(GtkWidget* window, WebKitWebView* view) : window_(window), view_(view) {
    g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  }

  Result<void> show() override {
    gtk_widget_show(window_);
    return {};
  }
  Result<void> hide() override {
    gtk_widget_hide(window_);
    return {};
  }
  Result<void> set_focus() override {
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  void on_event(std::function<void(WindowEvent&)> handler) override { handler_ = std::move(handler); }

  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (!window->handler_) return FALSE;
    WindowEvent event(WindowEventKind::close_requested);
    try {
      window->handler_(event);
    } catch (...) {
    }
    return event.close_prevented() ? TRUE : FALSE;
  }

  GtkWidget* window_;
  WebKitWebView* view_;
  std::function<void(WindowEvent&)> handler_;
};

// One page call waiting for its answer; the answer may come from any thread.
struct PendingCall {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  PendingCall(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingCall() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

struct Delivery {
  std::shared_ptr<PendingCall> call;
  std::string text;  // {"ok":…} or {"err":"…"}
};

// Settles the page's promise on the UI thread, once.
void settle(std::shared_ptr<PendingCall> call, Result<std::string> result) {
  if (call->answered.exchange(true)) return;
  std::string text;
  if (result) {
    text = "{\"ok\":" + (result->empty() ? std::string("null") : *result) + "}";
  } else {
    text = nlohmann::json{{"err", result.error()}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  auto* delivery = new Delivery{std::move(call), std::move(text)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* d = static_cast<Delivery*>(p);
        JSCValue* value = jsc_value_new_string(d->call->context, d->text.c_str());
        webkit_script_message_reply_return_value(d->call->reply, value);
        g_object_unref(value);
        return G_SOURCE_REMOVE;
      },
      delivery, [](gpointer p) { delete static_cast<Delivery*>(p); });
}

class GtkShell final : public AppHandle, public Application {
 public:
  GtkShell(Builder builder, config::BuiltInConfig config)
      : builder_(std::move(builder)), config_(std::move(config)), runtime_(std::make_unique<runtime::Runtime>()) {
    updater_settings_.endpoints = config_.updater.endpoints;
    updater_settings_.pubkey = config_.updater.pubkey;
    updater_settings_.current_version = config_.product_version;
  }

  Result<void> run();

  // AppHandle
  AppState& state() override { return *builder_.state; }
  runtime::Runtime& runtime() override { return *runtime_; }
  const creds::Storage& storage() override { return *builder_.storage; }
  Result<platform::SpawnedChild> spawn_child(const platform::ChildCommand& command) override {
    return platform::spawn_child(command);
  }
  Result<std::filesystem::path> current_executable() override { return platform::current_executable(); }
  std::optional<std::string> pick_folder() override;
  Result<void> open_path(const std::string& path) override { return platform::open_with_default_handler(path); }
  const updater::Settings& updater_settings() const override { return updater_settings_; }
  Result<void> start_installer(const updater::InstallerFile& installer) override {
    return platform::start_installer(installer.path, installer.kind, {});
  }
  void show_main_window() override {
    if (main_) (void)main_->show();
  }
  void hide_main_window() override {
    if (main_) (void)main_->hide();
  }
  void focus_main_window() override {
    if (main_) (void)main_->set_focus();
  }
  void exit(int code) override { end_process(code); }

  // Application
  AppHandle& handle() override { return *this; }
  const config::Image* default_window_icon() const override {
    return config_.window_icon.rgba.empty() ? nullptr : &config_.window_icon;
  }
  Result<void> add_tray_icon(TrayIconSpec spec) override;
  std::shared_ptr<Window> window(std::string_view label) override {
    return label == config_.window.label ? main_ : nullptr;
  }

 private:
  Result<void> init_facilities();
  Result<void> take_single_instance_guard();
  void hand_over_or_end();
  void on_ready();
  Result<void> create_main_window();
  void on_page_call(JSCValue* value, WebKitScriptMessageReply* reply);
  void second_instance(Handover handover);

  static gboolean on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
#ifdef ZIRORA_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
#endif

  Builder builder_;
  config::BuiltInConfig config_;
  std::unique_ptr<runtime::Runtime> runtime_;
  updater::Settings updater_settings_;
  GtkApplication* app_ = nullptr;
  platform::InstanceLock lock_;
  std::filesystem::path runtime_dir_;
  std::vector<std::string> args_;
  bool own_command_line_seen_ = false;
  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<MainWindow> main_;
  std::vector<std::unique_ptr<TrayIcon>> tray_icons_;
  int next_tray_id_ = 0;
  bool page_loaded_once_ = false;
};

Result<void> GtkShell::add_tray_icon(TrayIconSpec spec) {
  std::string id = spec.id ? *spec.id : "tray-" + std::to_string(++next_tray_id_);
  auto icon = TrayIcon::create(config_.identifier + "-" + id, spec, runtime_dir_, *this);
  if (!icon) return fail(icon.error());
  tray_icons_.push_back(std::move(*icon));
  return {};
}

std::optional<std::string> GtkShell::pick_folder() {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Annuler", GTK_RESPONSE_CANCEL, "_Choisir", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
      chosen = path;
      g_free(path);
    } else if (gchar* uri = gtk_file_chooser_get_uri(chooser)) {
      chosen = uri;
      g_free(uri);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

Result<void> GtkShell::init_facilities() {
  for (const auto facility : builder_.facilities) {
    // The launcher, dialogs, opener, updater and process control need nothing at start: they are
    // reached through AppHandle. The guard comes last and may end this process.
    if (facility == Facility::single_instance) {
      if (auto taken = take_single_instance_guard(); !taken) return taken;
    }
  }
  return {};
}

Result<void> GtkShell::take_single_instance_guard() {
  // Without a session bus GApplication lets every launch be primary; the lock file still tells.
  auto lock = platform::InstanceLock::try_acquire(runtime_dir_ / "instance.lock");
  const bool lock_usable = lock.has_value();
  if (lock_usable) lock_ = std::move(*lock);

  app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "command-line", G_CALLBACK(&GtkShell::on_command_line), this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    std::string text = error ? error->message : "cannot register the application";
    g_clear_error(&error);
    return fail(text);
  }
  if (g_application_get_is_remote(G_APPLICATION(app_))) hand_over_or_end();
  if (lock_usable && !lock_.held()) {
    // Another agent holds the lock but not this bus name: hand over through the socket.
    (void)send_handover(runtime_dir_ / "instance.sock", Handover{args_, current_dir()});
    end_process(0);
  }
  if (lock_.held())
    (void)listen_for_handovers(runtime_dir_ / "instance.sock", [this](Handover h) { second_instance(std::move(h)); });
  return {};
}

void GtkShell::hand_over_or_end() {
  std::vector<char*> argv;
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Sends the arguments and the working folder to the running agent and waits for its reply.
  g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size() - 1), argv.data());
  end_process(0);
}

gboolean GtkShell::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (!shell->own_command_line_seen_) {
    // This process's own launch: the loop is ready.
    shell->own_command_line_seen_ = true;
    g_application_hold(G_APPLICATION(shell->app_));
    g_idle_add_full(G_PRIORITY_HIGH, [](gpointer s) -> gboolean {
      static_cast<GtkShell*>(s)->on_ready();
      return G_SOURCE_REMOVE;
    }, shell, nullptr);
    return 0;
  }
  Handover handover;
  gchar** argv = g_application_command_line_get_arguments(line, nullptr);
  for (gchar** a = argv; a && *a; ++a) handover.args.emplace_back(*a);
  g_strfreev(argv);
  if (const gchar* cwd = g_application_command_line_get_cwd(line)) handover.cwd = cwd;
  shell->second_instance(std::move(handover));
  return 0;
}

void GtkShell::second_instance(Handover handover) {
  if (!builder_.on_second_instance) return;
  try {
    builder_.on_second_instance(*this, std::move(handover.args), std::move(handover.cwd));
  } catch (...) {
  }
}

void GtkShell::on_ready() {
  if (auto created = create_main_window(); !created) setup_failed(created.error());
  if (builder_.setup) {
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
  const auto& w = config_.window;
  context_ = webkit_web_context_new();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context_, config_);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (config_.global_bridge) {
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + bridge_handler_name).c_str(),
                     G_CALLBACK(&GtkShell::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler_name, nullptr);
  }

  bool automation = false;
#ifdef ZIRORA_AUTOMATION
  automation = true;
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
#endif
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(content);
  if (!view) return fail("the web view cannot be created");
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page is a small static form: software drawing keeps the GL stack (and its compiler)
  // out of both processes, which is most of their memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);

  GtkWidget* window = gtk_application_window_new(app_);
  if (!window) return fail("the window cannot be created");
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
  // A fixed-size window takes its child's request as its size.
  gtk_widget_set_size_request(view, static_cast<int>(w.width), static_cast<int>(w.height));
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(w.width), static_cast<int>(w.height));
  if (w.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
  if (GdkPixbuf* icon = pixbuf_from(config_.window_icon)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  main_ = std::make_shared<MainWindow>(window, WEBKIT_WEB_VIEW(view));

  const std::string start = std::string(page_origin) + "/" + w.url;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
  gtk_widget_show(view);
  if (w.visible) gtk_widget_show(window);
  return {};
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  static_cast<GtkShell*>(self)->on_page_call(value, reply);
  return TRUE;
}

// The one boundary between the page and the native side: nothing thrown crosses it, and every
// call is settled.
void GtkShell::on_page_call(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto call = std::make_shared<PendingCall>(reply, jsc_value_get_context(value));
  const char* page = main_ ? webkit_web_view_get_uri(main_->view()) : nullptr;
  if (!page || !std::string_view(page).starts_with(std::string(page_origin) + "/")) {
    settle(call, fail("IPC call from a page outside the application refused"));
    return;
  }
  std::string name;
  shell::CallPayload payload;
  try {
    gchar* text = jsc_value_to_string(value);
    const auto message = nlohmann::json::parse(text ? text : "");
    g_free(text);
    name = message.at("cmd").get<std::string>();
    if (message.contains("bytes")) {
      payload.kind = shell::CallPayload::Kind::bytes;
      for (const auto& b : message.at("bytes")) payload.data.push_back(static_cast<char>(b.get<int>()));
    } else {
      payload.data = message.at("args").dump();
    }
  } catch (...) {
    settle(call, fail("invalid IPC message"));
    return;
  }
  if (name.starts_with("plugin:")) {
    // The shell's own facilities are granted nothing to the page.
    settle(call, fail("Command " + name + " not allowed by ACL"));
    return;
  }
  shell::Answer answer = [call](Result<std::string> result) { settle(call, std::move(result)); };
  bool taken = false;
  try {
    taken = builder_.commands && builder_.commands(*this, name, payload, answer);
  } catch (const std::exception& e) {
    settle(call, fail(e.what()));
    return;
  } catch (...) {
    settle(call, fail("command failed"));
    return;
  }
  if (!taken) settle(call, fail("Command " + name + " not found"));
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (event != WEBKIT_LOAD_FINISHED || shell->page_loaded_once_) return;
  shell->page_loaded_once_ = true;
  if (shell->builder_.on_first_page_load) shell->builder_.on_first_page_load();
}

// The window shows the embedded page only: links for a new window, or clicked with Ctrl or
// Shift, go to the system's default handler; any other way off the page is refused, so no
// outside page ever reaches the command bridge.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const guint button = webkit_navigation_action_get_mouse_button(action);
  const guint mods = webkit_navigation_action_get_modifiers(action);
  const bool link_for_system = shell->builder_.opener_link_handling &&
                               webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                               button == 1 && !(mods & (GDK_META_MASK | GDK_MOD1_MASK)) &&
                               (new_window || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
  if (link_for_system) {
    for (const char* scheme : {"http:", "https:", "mailto:", "tel:"}) {
      if (target.starts_with(scheme)) {
        g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
  }
  if (new_window || (!target.starts_with(std::string(page_origin) + "/") && target != "about:blank")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

#ifdef ZIRORA_AUTOMATION
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->config_.product_name.c_str());
  const auto& v = shell->config_.package.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_create_web_view), shell);
}

WebKitWebView* GtkShell::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  WebKitWebView* view = shell->main_->view();
  // The driver closes the view at the end of its session: the test agent then ends.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { end_process(0); }), nullptr);
  return view;
}
#endif

Result<void> GtkShell::run() {
  args_ = own_arguments();
  if (!gtk_init_check(nullptr, nullptr)) return fail("the event loop cannot be created: no display");
  runtime_dir_ = std::filesystem::path(g_get_user_runtime_dir()) / config_.identifier;
  if (g_mkdir_with_parents(runtime_dir_.c_str(), 0700) != 0) return fail("cannot create " + runtime_dir_.string());

  // The shell's own icon from the tray settings: the tray picture, no menu.
  TrayIconSpec own;
  own.id = config_.tray.id.value_or("main");
  own.image = config_.tray_image;
  if (auto icon = add_tray_icon(std::move(own)); !icon) return icon;

  if (auto facilities = init_facilities(); !facilities) return facilities;
  if (!app_) {
    // No guard registered: an application of its own, without uniqueness.
    app_ = gtk_application_new(
        nullptr, static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
    g_signal_connect(app_, "command-line", G_CALLBACK(&GtkShell::on_command_line), this);
  }
  std::vector<char*> argv;
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size() - 1), argv.data());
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
  return gtk::run_application(std::move(builder), std::move(config));
}
}  // namespace zv::shell
