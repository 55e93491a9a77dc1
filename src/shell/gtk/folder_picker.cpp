// The folder picker on GtkFileChooserDialog.
#include "shell/gtk/folder_picker.hpp"

#include <gtk/gtk.h>

namespace zv::shell::gtk {

// Runs the chooser as its own modal loop with no title and no parent window; only an accepted
// choice yields a value, and any other response, closing the window among them, gives nullopt.
std::optional<std::string> pick_folder() {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Annuler", GTK_RESPONSE_CANCEL, "_Choisir", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // A folder with no local path gives no filename, so its URI is tried next; both strings are
    // allocated by GTK and freed once copied.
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

}  // namespace zv::shell::gtk
