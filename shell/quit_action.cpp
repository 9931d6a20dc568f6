#include "shell/quit_action.h"

namespace tessivane::shell {
namespace {

constexpr const char* kActionName = "quit";
constexpr const char* kDetailedName = "app.quit";

}  // namespace

std::unique_ptr<QuitAction> QuitAction::Install(GtkApplication* application,
                                                std::function<void()> quit) {
  std::unique_ptr<QuitAction> installed(new QuitAction(application, std::move(quit)));
  installed->action_ = g_simple_action_new(kActionName, nullptr);
  g_signal_connect(installed->action_, "activate", G_CALLBACK(OnActivate), installed.get());
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(installed->action_));
  const char* accelerators[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(application, kDetailedName, accelerators);
  return installed;
}

QuitAction::~QuitAction() {
  const char* none[] = {nullptr};
  gtk_application_set_accels_for_action(application_, kDetailedName, none);
  g_action_map_remove_action(G_ACTION_MAP(application_), kActionName);
  g_signal_handlers_disconnect_by_data(action_, this);
  g_object_unref(action_);
}

void QuitAction::OnActivate(GSimpleAction*, GVariant*, gpointer self) {
  static_cast<QuitAction*>(self)->quit_();
}

}  // namespace tessivane::shell
