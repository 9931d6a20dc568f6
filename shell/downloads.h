#pragma once
// Downloads that the page's navigation starts (a link to a blob: or data: file of its own) are
// saved where the user chooses: a save dialog opens in the user's Downloads folder with the file
// name filled in, WebKit writes to a temporary file beside the chosen one, and the finished file is
// renamed into place, so the chosen name never holds half a file. Files the page itself saves go
// through shell/piecewise_save.h; the dialog and the folder are shared.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "common/result.h"

namespace tessivane::shell {

// Answers every download of `context` with the save dialog.
void SaveDownloadsWithDialog(WebKitWebContext* context);

// A file name the page offers: 1 to 255 bytes.
Status CheckFileName(const std::string& name);

// A free name for the temporary file beside `chosen`: hidden, in the same folder (so that the
// rename stays on one file system), not yet taken.
Result<std::string> TemporaryPathBeside(const std::string& chosen);

// Asks the user where to save a file offered as `name`: the save dialog, over the window of
// `view`, in the Downloads folder. `answer` gets the chosen path, or "" when the user cancelled.
void AskWhereToSave(WebKitWebView* view, const std::string& name,
                    std::function<void(std::string chosen)> answer);

// The user's Downloads folder, or the home folder when there is none: where save and open
// dialogs start.
std::string DownloadsFolder();
// The same choice from GLib's Downloads folder `special` (null when the user's folders are not
// set up) and the home folder: `special` if it is a folder, else `home`/Downloads if that is one,
// else `home`.
std::string DownloadsFolderOf(const char* special, const std::string& home);

// Moves the finished temporary file onto the chosen path in one step; on failure the temporary
// file is removed and the chosen path is left as it was.
Status CommitDownload(const std::string& temporary, const std::string& chosen);

}  // namespace tessivane::shell
