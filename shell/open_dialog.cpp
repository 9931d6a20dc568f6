/*
 * Shows a GTK file chooser and hands the outcome to a callback. The callback is moved to the heap
 * and travels as the data of the "response" signal, so it outlives the call that opened the
 * dialog. When the user responds, the handler takes the callback back, destroys the dialog and
 * runs the callback with a path or with nothing.
 */
#include "shell/open_dialog.h"

#include <gtk/gtk.h>

#include <memory>

#include "shell/downloads.h"

namespace tessivane::shell {
namespace {

using Chosen = std::function<void(std::optional<std::string>)>;

// Any response but accept, closing the window included, leaves the path empty. The unique_ptr
// frees the callback after its one call.
void OnResponse(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Chosen> chosen(static_cast<Chosen*>(data));
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // The chooser gives null when the choice has no local path; the callback then gets nothing, as
    // after a cancel.
    if (file != nullptr) path = file;
    g_free(file);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*chosen)(std::move(path));
}

void AddFilter(GtkFileChooser* chooser, const std::string& name,
               const std::vector<std::string>& patterns) {
  // A new filter has a floating reference, which the chooser takes over when it is added, so
  // nothing is released here.
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name.c_str());
  for (const std::string& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);
}

}  // namespace

void ChooseFileToOpen(const OpenDialogOptions& options, Chosen chosen) {
  GApplication* application = g_application_get_default();
  GtkWindow* parent = application != nullptr && GTK_IS_APPLICATION(application)
                          ? gtk_application_get_active_window(GTK_APPLICATION(application))
                          : nullptr;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "取消(_C)", GTK_RESPONSE_CANCEL,
      options.acceptLabel.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  for (const auto& [name, patterns] : options.filters) AddFilter(chooser, name, patterns);
  AddFilter(chooser, "所有文件", {"*"});
  gtk_file_chooser_set_current_folder(chooser, DownloadsFolder().c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), new Chosen(std::move(chosen)));
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace tessivane::shell
