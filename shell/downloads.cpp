#include "shell/downloads.h"

#include <gtk/gtk.h>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tessivane::shell {
namespace {

constexpr const char* kJobKey = "tessivane-download-job";
constexpr const char* kAnnouncement = "window.tessivaneSavesDownloads = true;";

// What one download has come to, kept on the download object until it ends.
struct DownloadJob {
  std::string name;       // the page's file name
  std::string chosen;     // where the user wants it
  std::string temporary;  // where WebKit writes it
  bool cancelled = false;
  std::string failure;  // why it failed, once it has
};

DownloadJob* JobOf(WebKitDownload* download) {
  return static_cast<DownloadJob*>(g_object_get_data(G_OBJECT(download), kJobKey));
}

std::string SystemError(int error) { return std::strerror(error); }

// A JavaScript string literal: quotes, backslashes and control characters escaped.
std::string ScriptString(std::string_view text) {
  std::string literal = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      literal += escaped;
    } else {
      literal += c;
    }
  }
  return literal + "\"";
}

void Report(WebKitDownload* download, const DownloadJob& job, std::string_view outcome,
            std::string_view reason) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view == nullptr) return;  // the window has gone
  const std::string script = DownloadReportScript(job.name, outcome, reason);
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

std::string DownloadsFolder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
  return g_get_home_dir();
}

void OnDialogResponse(GtkDialog* dialog, int response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  DownloadJob* job = JobOf(download);
  if (response == GTK_RESPONSE_ACCEPT) {
    char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    job->chosen = chosen != nullptr ? chosen : "";
    g_free(chosen);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));

  if (job->chosen.empty()) {
    job->cancelled = true;
    webkit_download_cancel(download);
  } else if (Result<std::string> temporary = TemporaryPathBeside(job->chosen); !temporary) {
    job->failure = temporary.error().message();
    webkit_download_cancel(download);
  } else {
    job->temporary = std::move(temporary).value();
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, job->temporary.c_str());
  }
  g_object_unref(download);  // the dialog's reference
}

// Asks where to save; the download waits until the answer sets its destination or cancels it.
gboolean OnDecideDestination(WebKitDownload* download, const char* suggestedName, gpointer) {
  DownloadJob* job = JobOf(download);
  job->name = suggestedName;
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* toplevel = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new("导出", GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SAVE, "取消(_C)", GTK_RESPONSE_CANCEL,
                                  "保存(_S)", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, DownloadsFolder().c_str());
  gtk_file_chooser_set_current_name(chooser, suggestedName);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(OnDialogResponse), g_object_ref(download));
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;
}

void OnFailed(WebKitDownload*, GError* error, gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  if (job->failure.empty() && !job->cancelled) job->failure = error->message;
}

// Comes after `failed` too: the one place where the download's end is settled and reported.
void OnFinished(WebKitDownload* download, gpointer data) {
  auto* job = static_cast<DownloadJob*>(data);
  const bool written = job->failure.empty() && !job->cancelled;
  if (written) {
    if (Status committed = CommitDownload(job->temporary, job->chosen); !committed) {
      job->failure = committed.error().message();
    }
  } else if (!job->temporary.empty()) {
    std::remove(job->temporary.c_str());
  }
  if (job->cancelled) {
    Report(download, *job, "cancelled", "");
  } else if (!job->failure.empty()) {
    Report(download, *job, "failed", job->failure);
  } else {
    Report(download, *job, "saved", "");
  }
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

void SaveDownloadsWithDialog(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
}

void AnnounceDownloadSaving(WebKitWebView* view) {
  WebKitUserScript* script =
      webkit_user_script_new(kAnnouncement, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

std::string DownloadReportScript(std::string_view name, std::string_view outcome,
                                 std::string_view reason) {
  return "window.dispatchEvent(new CustomEvent(\"tessivane-download\", {detail: {name: " +
         ScriptString(name) + ", outcome: " + ScriptString(outcome) +
         ", reason: " + ScriptString(reason) + "}}));";
}

Result<std::string> TemporaryPathBeside(const std::string& chosen) {
  char* folder = g_path_get_dirname(chosen.c_str());
  char* base = g_path_get_basename(chosen.c_str());
  std::string pattern = std::string(folder) + "/." + base + ".XXXXXX.part";
  g_free(folder);
  g_free(base);
  // Made to reserve a free name, then removed: WebKit creates the file itself, with the usual mode.
  const int fd = g_mkstemp(pattern.data());
  if (fd < 0) {
    const int error = errno;
    return Error("cannot write in the folder of " + chosen + ": " + SystemError(error),
                 std::error_code(error, std::generic_category()));
  }
  close(fd);
  std::remove(pattern.c_str());
  return pattern;
}

Status CommitDownload(const std::string& temporary, const std::string& chosen) {
  if (std::rename(temporary.c_str(), chosen.c_str()) == 0) return Status::Ok();
  const int error = errno;
  std::remove(temporary.c_str());
  return Error("cannot save " + chosen + ": " + SystemError(error),
               std::error_code(error, std::generic_category()));
}

}  // namespace tessivane::shell
