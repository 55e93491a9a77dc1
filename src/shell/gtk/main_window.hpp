// The window "main": a GtkApplicationWindow holding the web view, sized, titled and iconed from
// the built-in record, whose close requests the setup hook may refuse. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "base/result.hpp"
#include "config/builtin_config.hpp"
#include "shell/application.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;

namespace zv::shell::gtk {

class MainWindow final : public Window {
 public:
  // Puts `view` into a new window of `app`; the window stays hidden until shown.
  static Result<std::shared_ptr<MainWindow>> create(GtkApplication* app, const config::WindowConfig& settings,
                                                    const config::Image& icon, GtkWidget* view);
  explicit MainWindow(GtkWidget* window);

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  void on_event(std::function<void(WindowEvent&)> handler) override { handler_ = std::move(handler); }

 private:
  static int on_delete(GtkWidget*, void* event, void* self);

  GtkWidget* window_;
  std::function<void(WindowEvent&)> handler_;
};

}  // namespace zv::shell::gtk
