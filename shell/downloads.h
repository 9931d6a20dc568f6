#pragma once
// Downloads that a page starts (the data window's export, for one) are saved where the user
// chooses: a save dialog opens in the user's Downloads folder with the page's file name filled in,
// WebKit writes to a temporary file beside the chosen one, and the finished file is renamed into
// place, so the chosen name never holds half a file. The page hears the outcome as the window
// event "tessivane-download" with { name, outcome: "saved" | "failed" | "cancelled", reason }.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "common/result.h"

namespace tessivane::shell {

// Answers every download of `context` with the save dialog.
void SaveDownloadsWithDialog(WebKitWebContext* context);

// Tells the pages shown in `view` that the window saves their downloads and reports back:
// `window.tessivaneSavesDownloads` is true there.
void AnnounceDownloadSaving(WebKitWebView* view);

// The script that reports an outcome to the page.
std::string DownloadReportScript(std::string_view name, std::string_view outcome,
                                 std::string_view reason);

// A free name for the temporary file beside `chosen`: hidden, in the same folder (so that the
// rename stays on one file system), not yet taken.
Result<std::string> TemporaryPathBeside(const std::string& chosen);

// Moves the finished temporary file onto the chosen path in one step; on failure the temporary
// file is removed and the chosen path is left as it was.
Status CommitDownload(const std::string& temporary, const std::string& chosen);

}  // namespace tessivane::shell
