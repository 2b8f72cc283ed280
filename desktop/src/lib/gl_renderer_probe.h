// Asks the display's GL stack which renderer it would give: the same EGL
// that WebKit uses for this display, on a connection of the probe's own.
//
// The probe opens its own connection to the display (never the one GDK or
// WebKit hold, so that terminating its EGL display cannot pull one from
// under them), makes an OpenGL ES 2 context there, reads GL_RENDERER and
// releases everything before it returns. It runs once, on the main thread,
// before the web view exists; most of its time is loading the GL driver
// (about 35 ms for Mesa's llvmpipe in a virtual display).
#ifndef ORDWYN_DESKTOP_LIB_GL_RENDERER_PROBE_H_
#define ORDWYN_DESKTOP_LIB_GL_RENDERER_PROBE_H_

#include <gdk/gdk.h>

#include <string>

#include "desktop/src/lib/hardware_acceleration.h"

namespace ordwyn::desktop {

// Which window system a display belongs to, and its name there (an X
// display name such as ":0", or a Wayland socket name or absolute path).
struct DisplayTarget {
  enum class Kind { kX11, kWayland, kOther };
  Kind kind = Kind::kOther;
  std::string name;
};

// The target of a GDK display; kOther (no GL to probe) for a null display
// or a backend other than X11 and Wayland.
DisplayTarget display_target(GdkDisplay* display);

// The renderer of a context made on `target`, or why none could be made:
// the display cannot be opened, EGL has no display, config or context for
// it, or the context names no renderer. Never throws.
GlRendererProbe probe_gl_renderer(const DisplayTarget& target);

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_LIB_GL_RENDERER_PROBE_H_
