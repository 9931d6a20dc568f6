/*
 * Registers a "quit" action with Control+Q on a GtkApplication and runs the caller's quit callback
 * when it is activated. Install wires the action to OnActivate, which either quits directly or has
 * Ask open a dialog whose response reaches OnAnswer. Ask returns without waiting, so dialog_
 * carries the open question between these calls and the destructor.
 */
#include "shell/quit_action.h"

namespace tessivane::shell {
namespace {

constexpr const char* kActionName = "quit";
constexpr const char* kDetailedName = "app.quit";
constexpr const char* kQuestion = "正在接收数据，确定退出？";

}  // namespace

std::unique_ptr<QuitAction> QuitAction::Install(GtkApplication* application, QuitQuestion question,
                                                std::function<void()> quit) {
  // The signal handler keeps this raw pointer, so the destructor has to disconnect it.
  std::unique_ptr<QuitAction> installed(
      new QuitAction(application, std::move(question), std::move(quit)));
  installed->action_ = g_simple_action_new(kActionName, nullptr);
  g_signal_connect(installed->action_, "activate", G_CALLBACK(OnActivate), installed.get());
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(installed->action_));
  const char* accelerators[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(application, kDetailedName, accelerators);
  return installed;
}

QuitAction::~QuitAction() {
  if (dialog_ != nullptr) {
    // Disconnected first, so that no response can reach an object being destroyed.
    g_signal_handlers_disconnect_by_data(dialog_, this);
    gtk_widget_destroy(dialog_);
  }
  // An empty list clears the accelerators set for the action.
  const char* none[] = {nullptr};
  gtk_application_set_accels_for_action(application_, kDetailedName, none);
  g_action_map_remove_action(G_ACTION_MAP(application_), kActionName);
  g_signal_handlers_disconnect_by_data(action_, this);
  // Drops the reference from g_simple_action_new; the action map held its own.
  g_object_unref(action_);
}

void QuitAction::OnActivate(GSimpleAction*, GVariant*, gpointer self) {
  auto* action = static_cast<QuitAction*>(self);
  // With no receiving callback set, the action quits without asking.
  if (action->question_.receiving && action->question_.receiving()) {
    action->Ask();
  } else {
    action->quit_();
  }
}

// One question at a time: Control+Q again brings the open one to the front.
void QuitAction::Ask() {
  if (dialog_ != nullptr) {
    gtk_window_present(GTK_WINDOW(dialog_));
    return;
  }
  GtkWindow* parent = question_.parent ? question_.parent() : nullptr;
  dialog_ = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                   "%s", kQuestion);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog_), "取消(_C)", GTK_RESPONSE_CANCEL, "退出(_Q)",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Enter keeps the connections: quitting takes a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
  g_signal_connect(dialog_, "response", G_CALLBACK(OnAnswer), this);
  gtk_window_present(GTK_WINDOW(dialog_));
}

void QuitAction::OnAnswer(GtkDialog* dialog, int response, gpointer self) {
  auto* action = static_cast<QuitAction*>(self);
  action->dialog_ = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Closing the dialog gives GTK_RESPONSE_DELETE_EVENT, which counts as a no, like Cancel.
  if (response == GTK_RESPONSE_ACCEPT) action->quit_();
}

}  // namespace tessivane::shell
