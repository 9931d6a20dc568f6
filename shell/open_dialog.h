#pragma once
// Asking the user for a file to open (an import, for one): a dialog over the application's window,
// in the Downloads folder, where exports are saved.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessivane::shell {

struct OpenDialogOptions {
  std::string title;
  std::string acceptLabel;
  // Filter names and their file name patterns; "所有文件" is added last.
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

// Shows the dialog and returns at once; `chosen` runs on the main thread with the path, or with
// nothing when the user cancelled.
void ChooseFileToOpen(const OpenDialogOptions& options,
                      std::function<void(std::optional<std::string>)> chosen);

}  // namespace tessivane::shell
