/*
 * Registers a GLib log writer that picks the domain and message out of a record's fields, converts
 * level and text, and hands the result to the logger kept in gTarget.
 */
#include "shell/glib_log.h"

#include <cstring>
#include <mutex>

namespace tessivane::shell {
namespace {

// Not owned; the logger must outlive every later GLib message, since the writer uses it unchecked.
log::Logger* gTarget = nullptr;

const char* FieldText(const GLogField* fields, gsize count, const char* key) {
  for (gsize i = 0; i < count; ++i) {
    // A negative length marks a null-terminated string; fields with a byte count may lack the
    // terminator, so they count as absent.
    if (std::strcmp(fields[i].key, key) == 0 && fields[i].length < 0) {
      return static_cast<const char*>(fields[i].value);
    }
  }
  return nullptr;
}

GLogWriterOutput WriteToApplicationLog(GLogLevelFlags level, const GLogField* fields, gsize count,
                                       gpointer) {
  const char* domain = FieldText(fields, count, "GLIB_DOMAIN");
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  const char* message = FieldText(fields, count, "MESSAGE");
  gTarget->Write(LevelOfGlibMessage(level), GlibMessageText(domain, message ? message : ""));
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

log::Level LevelOfGlibMessage(GLogLevelFlags level) {
  // Flags may be combined, so bits are tested: a warning with G_LOG_FLAG_FATAL still gives
  // kWarning.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::kError;
  if (level & G_LOG_LEVEL_WARNING) return log::Level::kWarning;
  if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::kInfo;
  return log::Level::kDebug;
}

std::string GlibMessageText(const char* domain, const char* message) {
  if (domain == nullptr || *domain == '\0') return message;
  return std::string(domain) + ": " + message;
}

void RouteGlibLogTo(log::Logger& logger) {
  static std::once_flag installed;
  std::call_once(installed, [&logger] {
    // Set before the writer goes in, because a message may arrive immediately afterwards.
    gTarget = &logger;
    g_log_set_writer_func(WriteToApplicationLog, nullptr, nullptr);
  });
}

}  // namespace tessivane::shell
