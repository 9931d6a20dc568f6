/*
 * Builds context menus from stock actions, lets KeepEditingItems cut them down in place, and reads
 * the result back as a plain list to compare. MenuOf and ActionsOf are inverses of each other, so
 * a table row can state both the menu offered and the menu kept as vectors of actions.
 */
#include "shell/context_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessivane::shell {
namespace {

// A separator has no stock action of its own, so this value can mark one in the tables without
// hiding a real item.
constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// A menu of stock items as WebKit builds it; kSeparator stands for a separator.
WebKitContextMenu* MenuOf(const std::vector<WebKitContextMenuAction>& actions) {
  // The caller owns the returned menu and must unref it; the menu takes over the items appended to
  // it.
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (WebKitContextMenuAction action : actions) {
    webkit_context_menu_append(menu, action == kSeparator
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  }
  return menu;
}

std::vector<WebKitContextMenuAction> ActionsOf(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> actions;
  // The list belongs to the menu, so it is only walked here and not freed.
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    actions.push_back(webkit_context_menu_item_is_separator(item)
                          ? kSeparator
                          : webkit_context_menu_item_get_stock_action(item));
  }
  return actions;
}

// Separators survive only between two kept items. In the link row, the two before Copy and the one
// after it all go, leaving Copy alone; in the input row, the one between Paste and Select All
// stays while the later one goes with the items behind it.
TEST(ContextMenuTest, KeepsOnlyCopyCutPasteAndSelectAll) {
  const struct {
    const char* what;
    std::vector<WebKitContextMenuAction> offered;
    std::vector<WebKitContextMenuAction> kept;
  } cases[] = {
      {"the page's background",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      {"selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"an input",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"a link with a selection",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        kSeparator, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
  };
  for (const auto& c : cases) {
    WebKitContextMenu* menu = MenuOf(c.offered);
    // The result tells whether anything is left to show: false for the page's background, where
    // every item is dropped. This call must come before ActionsOf, which reads the menu it has
    // changed.
    EXPECT_EQ(KeepEditingItems(menu), !c.kept.empty()) << c.what;
    EXPECT_EQ(ActionsOf(menu), c.kept) << c.what;
    g_object_unref(menu);
  }
}

}  // namespace
}  // namespace tessivane::shell
