// The web view on WebKitGTK: the context, the page bridge's WebKit side (the page-global script,
// the message handler, the reply), the navigation policy and the automation hook.
#include "shell/gtk/web_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "platform/opener.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/end_process.hpp"
#include "shell/gtk/page_scheme.hpp"

namespace zv::shell::gtk {

namespace {

// The page's reply object and its script context, held until the reply is sent or dropped.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PageReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // UI thread: settles the page's promise with `text`.
  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Runs at once on the UI thread (the default main context's owner), else from its loop.
void post_to_ui_thread(std::function<void()> task) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(p))();
        } catch (...) {
          // nothing may unwind into GLib
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace

// The GLib callbacks, with access to the view.
struct WebView::Signals {
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    auto* view = static_cast<WebView*>(self);
    auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
    const char* page = webkit_web_view_get_uri(view->view_);
    view->bridge_.receive(
        page ? page : "",
        [value] {
          gchar* text = jsc_value_to_string(value);
          std::string message = text ? text : "";
          g_free(text);
          return message;
        },
        [page_reply](const std::string& text) { page_reply->send(text); });
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* view = static_cast<WebView*>(self);
    if (event != WEBKIT_LOAD_FINISHED || view->page_loaded_once_) return;
    view->page_loaded_once_ = true;
    if (view->options_.on_first_page_load) view->options_.on_first_page_load();
  }

  // The window shows the embedded page only: links for a new window, or clicked with Ctrl or
  // Shift, go to the system's default handler; any other way off the page is refused, so no
  // outside page ever reaches the command bridge.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* view = static_cast<WebView*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    const guint button = webkit_navigation_action_get_mouse_button(action);
    const guint mods = webkit_navigation_action_get_modifiers(action);
    const bool link_for_system =
        view->options_.opener_link_handling &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED && button == 1 &&
        !(mods & (GDK_META_MASK | GDK_MOD1_MASK)) && (new_window || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    if (link_for_system) {
      for (const char* scheme : {"http:", "https:", "mailto:", "tel:"}) {
        if (target.starts_with(scheme)) {
          (void)platform::open_link(target);  // a link the system cannot open is left unopened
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
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* view = static_cast<WebView*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, view->config_.product_name.c_str());
    const auto& v = view->config_.package.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Signals::on_create_web_view), view);
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    WebKitWebView* view = static_cast<WebView*>(self)->view_;
    // The driver closes the view at the end of its session: the test agent then ends.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { end_process(0); }), nullptr);
    return view;
  }
#endif
};

WebView::WebView(const config::BuiltInConfig& config, AppHandle& app, CommandHandler commands, Options options)
    : config_(config),
      options_(std::move(options)),
      bridge_(app, std::move(commands), page_origin, &post_to_ui_thread) {}

Result<std::unique_ptr<WebView>> WebView::create(const config::BuiltInConfig& config, AppHandle& app,
                                                 CommandHandler commands, Options options) {
  std::unique_ptr<WebView> view(new WebView(config, app, std::move(commands), std::move(options)));
  if (auto built = view->build(); !built) return fail(built.error());
  return view;
}

Result<void> WebView::build() {
  context_ = webkit_web_context_new();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context_, config_);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (config_.global_bridge) {
    WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + bridge_handler_name).c_str(),
                     G_CALLBACK(&Signals::on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler_name, nullptr);
  }

  bool automation = false;
#ifdef ZIRORA_AUTOMATION
  automation = true;
  webkit_web_context_set_automation_allowed(context_, TRUE);
  g_signal_connect(context_, "automation-started", G_CALLBACK(&Signals::on_automation_started), this);
#endif
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(content);
  if (!view) return fail("the web view cannot be created");
  view_ = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page is a small static form: software drawing keeps the GL stack (and its compiler)
  // out of both processes, which is most of their memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(&Signals::on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Signals::on_decide_policy), this);
  return {};
}

GtkWidget* WebView::widget() const { return GTK_WIDGET(view_); }

void WebView::open(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
}

}  // namespace zv::shell::gtk
