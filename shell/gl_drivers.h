#pragma once
// The window draws without GL: WebKit's hardware acceleration is off, so the page arrives from the
// web process as plain pixels. Yet at its start GTK probes the X display's GL visuals, and WebKit's
// web context opens an EGL display; each loads the Mesa driver, which on a machine without a GPU is
// its software renderer with all of LLVM. That costs the program about 40 ms of its start, before
// the web process is even launched, and 15 MiB it never uses. The web process does draw with EGL,
// so the driver is kept out of this process only.

namespace tessivane::shell {

// Before GTK starts and before any other thread does: asks GTK not to use GL (GDK_GL=disable) and
// glvnd for no EGL vendor (__EGL_VENDOR_LIBRARY_FILENAMES empty), each where the user has not set
// that variable.
void KeepGlDriversOut();

// Once the web context has made its EGL display, before the web process is launched, which needs
// EGL. (The network process, launched with the context, uses no GL.)
void GiveBackEglVendors();

// Once the web process is launched. It starts GTK too, and with GL disabled it is spared the same
// probe of GL visuals; programs started later, such as a browser for a link, get the user's setting.
void GiveBackGdkGl();

}  // namespace tessivane::shell
