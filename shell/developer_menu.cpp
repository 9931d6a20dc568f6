/*
 * Adds a menu bar with one check item that switches the web inspector on and off. Install wires a
 * stateful action to the menu and its shortcut; activating either reaches Toggle, which shows or
 * hides the tools and then updates the flag and the action's state together, so that the check
 * mark follows the flag.
 */
#include "shell/developer_menu.h"

namespace tessivane::shell {
namespace {

// The menu item and the shortcut refer to this action as "app.debug", so the name must change in
// all three places.
constexpr const char* kActionName = "debug";

}  // namespace

std::unique_ptr<DeveloperMenu> DeveloperMenu::Install(GtkApplication* application,
                                                      const std::string& menuLabel, WindowOf window,
                                                      log::Logger& log) {
  std::unique_ptr<DeveloperMenu> menu(new DeveloperMenu(std::move(window), log));
  // A stateful boolean action: GTK draws the item as a check item that follows the state.
  menu->action_ = g_simple_action_new_stateful(kActionName, nullptr, g_variant_new_boolean(FALSE));
  // The handler gets the raw heap address, which stays valid when the unique_ptr is returned by
  // move.
  g_signal_connect(menu->action_, "activate", G_CALLBACK(OnActivate), menu.get());
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(menu->action_));

  // GTK reads the array up to the null entry.
  const char* accelerators[] = {"<Control>d", nullptr};
  gtk_application_set_accels_for_action(application, "app.debug", accelerators);

  GMenu* items = g_menu_new();
  g_menu_append(items, "Debug", "app.debug");
  GMenu* bar = g_menu_new();
  g_menu_append_submenu(bar, menuLabel.c_str(), G_MENU_MODEL(items));
  gtk_application_set_menubar(application, G_MENU_MODEL(bar));
  // The menu bar and the application hold their own references, so the local ones are dropped
  // here.
  g_object_unref(items);
  g_object_unref(bar);
  return menu;
}

// The application's action map holds its own reference, so the action can outlive this object; the
// handler must be disconnected before our reference goes.
DeveloperMenu::~DeveloperMenu() {
  g_signal_handlers_disconnect_by_data(action_, this);
  g_object_unref(action_);
}

void DeveloperMenu::OnActivate(GSimpleAction*, GVariant*, gpointer self) {
  static_cast<DeveloperMenu*>(self)->Toggle();
}

// Every step is tried; a failure is logged and the next step goes on. The flag flips whatever
// failed, so the next choice does the opposite.
void DeveloperMenu::Toggle() {
  // Without a window only the flag and the check mark change.
  if (ShellWindow* window = window_()) {
    if (toolsShown_) {
      HideTools(*window);
    } else {
      ShowTools(*window);
    }
  }
  toolsShown_ = !toolsShown_;
  // With a handler on "activate", GSimpleAction no longer toggles a boolean state by itself, so it
  // is set here.
  g_simple_action_set_state(action_, g_variant_new_boolean(toolsShown_));
}

void DeveloperMenu::ShowTools(ShellWindow& window) {
  if (Status opened = window.OpenInspector(); !opened) {
    log_.Error("opening dev tools failed: " + opened.error().message());
  }
  const WindowSpec& windowSpec = window.windowSpec();
  // The width is computed from the window's spec, not its current size, so repeated use can't add
  // up: a spec width of 1000 gives 1700 each time.
  if (Status resized = window.Resize(windowSpec.width + kInspectorWidth, windowSpec.height);
      !resized) {
    log_.Error("resizing window failed: " + resized.error().message());
  }
}

void DeveloperMenu::HideTools(ShellWindow& window) {
  if (Status closed = window.CloseInspector(); !closed) {
    log_.Error("closing dev tools failed: " + closed.error().message());
  }
  const WindowSpec& windowSpec = window.windowSpec();
  if (Status resized = window.Resize(windowSpec.width, windowSpec.height); !resized) {
    log_.Error("resizing window failed: " + resized.error().message());
  }
}

}  // namespace tessivane::shell
