// The web view of the window "main": its web context with the page scheme, the page bridge on a
// script message handler with reply, the navigation policy, and the driver's hook of test builds.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "config/builtin_config.hpp"
#include "shell/app_handle.hpp"
#include "shell/bridge.hpp"
#include "shell/call.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace zv::shell::gtk {

class WebView {
 public:
  struct Options {
    // Links meant for a new window, or clicked with Ctrl or Shift, go to the system's handler.
    bool opener_link_handling = false;
    // Runs on the UI thread when the first page has finished loading.
    std::function<void()> on_first_page_load;
  };

  // `config` and `app` outlive the view; UI thread only.
  static Result<std::unique_ptr<WebView>> create(const config::BuiltInConfig& config, AppHandle& app,
                                                 CommandHandler commands, Options options);
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const;
  // Starts loading `url` and shows the view.
  void open(const std::string& url);

 private:
  WebView(const config::BuiltInConfig& config, AppHandle& app, CommandHandler commands, Options options);
  Result<void> build();

  const config::BuiltInConfig& config_;
  Options options_;
  Bridge bridge_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool page_loaded_once_ = false;

  struct Signals;
  friend struct Signals;
};

}  // namespace zv::shell::gtk
