// The window "main" on GTK 3.
#include "shell/gtk/main_window.hpp"

#include <gtk/gtk.h>

#include "shell/gtk/pixbuf.hpp"

namespace zv::shell::gtk {

// Builds the window, sets its title, size, position, decorations and icon from `w`, and puts
// `view` inside it. Only a null window from GTK makes it fail. The window is not shown here;
// `show` does that.
Result<std::shared_ptr<MainWindow>> MainWindow::create(GtkApplication* app, const config::WindowConfig& w,
                                                       const config::Image& icon, GtkWidget* view) {
  GtkWidget* window = gtk_application_window_new(app);
  if (!window) return fail("the window cannot be created");
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
  // A fixed-size window takes its child's request as its size.
  gtk_widget_set_size_request(view, static_cast<int>(w.width), static_cast<int>(w.height));
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(w.width), static_cast<int>(w.height));
  if (w.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
  // `pixbuf_from` returns a new reference, or nullptr when the picture is invalid, in which case
  // the window simply has no icon. The window keeps its own reference, so ours is dropped at once.
  if (GdkPixbuf* pixbuf = pixbuf_from(icon)) {
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  return std::make_shared<MainWindow>(window);
}

MainWindow::MainWindow(GtkWidget* window) : window_(window) {
  // `this` is the signal's user data, so this object must stay alive as long as the widget can
  // emit "delete-event".
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
}

Result<void> MainWindow::show() {
  gtk_widget_show(window_);
  return {};
}

Result<void> MainWindow::hide() {
  gtk_widget_hide(window_);
  return {};
}

Result<void> MainWindow::set_focus() {
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

// Returning TRUE stops GTK's default close. With no handler the close goes ahead. Exceptions are
// swallowed so none unwind into GTK's C code. The event is read even after a throw, so a close
// prevented before the throw stays prevented.
int MainWindow::on_delete(GtkWidget*, void*, void* self) {
  auto* window = static_cast<MainWindow*>(self);
  if (!window->handler_) return FALSE;
  WindowEvent event(WindowEventKind::close_requested);
  try {
    window->handler_(event);
  } catch (...) {
  }
  return event.close_prevented() ? TRUE : FALSE;
}

}  // namespace zv::shell::gtk
