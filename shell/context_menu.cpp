/*
 * Filters WebKit's context menu each time it is about to open. LimitContextMenu connects the
 * handler to a view, and the handler lets KeepEditingItems edit the menu in place, then suppresses
 * it if nothing remains.
 */
#include "shell/context_menu.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tessivane::shell {
namespace {

constexpr std::array kKeptActions = {
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
};

bool IsSeparator(WebKitContextMenuItem* item) {
  return webkit_context_menu_item_is_separator(item);
}

// Matches on the stock action, not the label, so the result does not depend on the interface
// language.
bool IsKept(WebKitContextMenuItem* item) {
  const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
  return std::find(kKeptActions.begin(), kKeptActions.end(), action) != kKeptActions.end();
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return KeepEditingItems(menu) ? FALSE : TRUE;  // TRUE: handled, nothing is shown
}

}  // namespace

bool KeepEditingItems(WebKitContextMenu* menu) {
  // Removal waits until the walk is over, because taking an item out would change the list being
  // iterated.
  std::vector<WebKitContextMenuItem*> doomed;
  WebKitContextMenuItem* lastKept = nullptr;  // a separator is kept only between kept items
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    // Leading and doubled separators fail this test. Back, separator, Copy, separator, Reload
    // keeps Copy and the second separator.
    const bool separates = IsSeparator(item) && lastKept != nullptr && !IsSeparator(lastKept);
    if (IsKept(item) || separates) {
      lastKept = item;
    } else {
      doomed.push_back(item);
    }
  }
  // At most one separator can trail, as two in a row are never kept; in that example it goes here
  // and Copy stands alone.
  if (lastKept != nullptr && IsSeparator(lastKept)) doomed.push_back(lastKept);
  for (WebKitContextMenuItem* item : doomed) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

void LimitContextMenu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
}

}  // namespace tessivane::shell
