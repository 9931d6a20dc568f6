#include "shell/gl_drivers.h"

#include <cstdlib>

namespace tessivane::shell {
namespace {

struct Setting {
  const char* name;
  const char* value;
  bool ours = false;  // set by KeepGlDriversOut, not inherited
};

// GTK 3 reads GDK_GL once, as it starts; glvnd reads its vendor list once, at the first EGL call.
Setting gdkGl{"GDK_GL", "disable"};
Setting eglVendors{"__EGL_VENDOR_LIBRARY_FILENAMES", ""};

void Set(Setting& setting) {
  if (std::getenv(setting.name) == nullptr) setting.ours = setenv(setting.name, setting.value, 0) == 0;
}

// unsetenv, unlike setenv, never moves the environment, which other threads may be reading by now.
void GiveBack(Setting& setting) {
  if (setting.ours) unsetenv(setting.name);
  setting.ours = false;
}

}  // namespace

void KeepGlDriversOut() {
  Set(gdkGl);
  Set(eglVendors);
}

void GiveBackEglVendors() { GiveBack(eglVendors); }

void GiveBackGdkGl() { GiveBack(gdkGl); }

}  // namespace tessivane::shell
