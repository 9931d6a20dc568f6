#pragma once
// Routes the messages of GLib, GTK and WebKit into the application log, so that standard error
// carries one form of line only.

#include <glib.h>

#include <string>

#include "common/log.h"

namespace tessivane::shell {

// The application-log level of a GLib level: error and critical are errors, message and info are
// info lines.
log::Level LevelOfGlibMessage(GLogLevelFlags level);

// "Gtk: message", or the message alone when there is no domain.
std::string GlibMessageText(const char* domain, const char* message);

// Installs the writer once for the life of the process (GLib allows only one); later calls change
// nothing. Debug messages pass only where GLib's own rules (G_MESSAGES_DEBUG) would show them.
void RouteGlibLogTo(log::Logger& logger);

}  // namespace tessivane::shell
