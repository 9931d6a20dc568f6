#include "shell/downloads.h"

#include <gtk/gtk.h>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "shell/part_file.h"
#include "shell/unfinished_saves.h"

namespace tessivane::shell {
namespace {

constexpr const char* kJobKey = "tessivane-download-job";
constexpr std::size_t kMaxNameBytes = 255;  // the longest file name Linux file systems take

// What one download has come to, kept on the download object until it ends.
struct DownloadJob {
  std::string chosen;     // where the user wants it
  std::string temporary;  // where WebKit writes it
  bool cancelled = false;
  bool failed = false;
};

DownloadJob* JobOf(WebKitDownload* download) {
  return static_cast<DownloadJob*>(g_object_get_data(G_OBJECT(download), kJobKey));
}

// Where the user's answer to the save dialog takes the download.
void OnDestinationChosen(WebKitDownload* download, const std::string& chosen) {
  DownloadJob* job = JobOf(download);
  job->chosen = chosen;
  if (job->chosen.empty()) {
    job->cancelled = true;
    webkit_download_cancel(download);
  } else if (Result<std::string> temporary = TemporaryPathBeside(job->chosen); !temporary) {
    job->failed = true;
    webkit_download_cancel(download);
  } else {
    job->temporary = std::move(temporary).value();
    unfinished_saves::Note(job->temporary);
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, job->temporary.c_str());
  }
}

struct DialogAnswer {
  std::function<void(std::string chosen)> answer;
};

void OnDialogResponse(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<DialogAnswer> pending(static_cast<DialogAnswer*>(data));
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    chosen = path != nullptr ? path : "";
    g_free(path);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->answer(std::move(chosen));
}

// Asks where to save; the download waits until the answer sets its destination or cancels it.
gboolean OnDecideDestination(WebKitDownload* download, const char* suggestedName, gpointer) {
  g_object_ref(download);  // until the user has answered
  AskWhereToSave(webkit_download_get_web_view(download), suggestedName,
                 [download](std::string chosen) {
                   OnDestinationChosen(download, chosen);
                   g_object_unref(download);
                 });
  return TRUE;
}

void OnFailed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadJob*>(data)->failed = true;
}

// Comes after `failed` too: the one place where the download's end is settled.
void OnFinished(WebKitDownload*, gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  if (job->temporary.empty()) return;
  if (job->failed || job->cancelled) {
    std::remove(job->temporary.c_str());
  } else {
    (void)CommitDownload(job->temporary, job->chosen);  // removes the temporary file if it fails
  }
  unfinished_saves::Forget(job->temporary);
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto* job = new DownloadJob;
  g_object_set_data_full(G_OBJECT(download), kJobKey, job,
                         [](gpointer data) { delete static_cast<DownloadJob*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(OnFailed), job);
  g_signal_connect(download, "finished", G_CALLBACK(OnFinished), job);
}

}  // namespace

std::string DownloadsFolder() {
  return DownloadsFolderOf(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
}

std::string DownloadsFolderOf(const char* special, const std::string& home) {
  if (special != nullptr && g_file_test(special, G_FILE_TEST_IS_DIR)) return special;
  // Without user-dirs.dirs GLib names no Downloads folder, though the usual one may be there.
  const std::string usual = (std::filesystem::path(home) / "Downloads").string();
  if (g_file_test(usual.c_str(), G_FILE_TEST_IS_DIR)) return usual;
  return home;
}

void AskWhereToSave(WebKitWebView* view, const std::string& name,
                    std::function<void(std::string chosen)> answer) {
  GtkWidget* toplevel = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new("导出", GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "取消(_C)", GTK_RESPONSE_CANCEL,
                                  "保存(_S)", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, DownloadsFolder().c_str());
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(OnDialogResponse),
                   new DialogAnswer{std::move(answer)});
  gtk_window_present(GTK_WINDOW(dialog));
}

void SaveDownloadsWithDialog(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
}

Status CheckFileName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameBytes) {
    return Error("a download's name is 1 to " + std::to_string(kMaxNameBytes) + " bytes long");
  }
  return Status::Ok();
}

Result<std::string> TemporaryPathBeside(const std::string& chosen) {
  std::string pattern = PartNamePattern(chosen);
  // Made to reserve a free name, then removed: WebKit creates the file itself, with the usual mode.
  const int fd = g_mkstemp(pattern.data());
  if (fd < 0) {
    return Error::FromErrno("cannot write in the folder of " + chosen);
  }
  close(fd);
  std::remove(pattern.c_str());
  return pattern;
}

Status CommitDownload(const std::string& temporary, const std::string& chosen) {
  if (std::rename(temporary.c_str(), chosen.c_str()) == 0) return Status::Ok();
  const int error = errno;
  std::remove(temporary.c_str());
  return Error::FromErrno("cannot save " + chosen, error);
}

}  // namespace tessivane::shell
