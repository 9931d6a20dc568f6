#pragma once
// The page's context menu outside debug mode: only what a user of the page needs, copy and select
// all, and cut and paste in inputs. Navigation (Back, Forward, Stop, Reload) goes: a reload would
// end the connection and wipe the log and every input without a word.

#include <webkit2/webkit2.h>

namespace tessivane::shell {

// Removes every item but the kept ones from `menu`, with the separators that no longer separate
// anything. Returns whether anything is left to show.
bool KeepEditingItems(WebKitContextMenu* menu);

// Limits the context menus of `view` to the kept items from now on; an empty menu is not shown.
void LimitContextMenu(WebKitWebView* view);

}  // namespace tessivane::shell
