/*
 * Reads the GL_RENDERER string of an OpenGL ES 2 context built on a private connection to the
 * display. probe_gl_renderer opens the connection, gets and initialises an EGL display on it,
 * picks a config, and creates a context plus a 1x1 pbuffer when the surfaceless extension is
 * missing. It then makes them current and reads the string. Each resource sits in a small owner
 * declared in creation order, so any return releases them in reverse, with the native connection
 * closing last. A failure gives a GlRendererProbe with a reason and no renderer.
 */
#include "desktop/src/lib/gl_renderer_probe.h"

#include <stdio.h>

#include <memory>
#include <string_view>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

namespace ordwyn::desktop {

namespace {

// Puts the eglGetError value as zero-padded hex after the name of the failing call, e.g.
// "eglInitialize failed (EGL error 0x3001)". It has to run right after that call, before another
// EGL call replaces the thread's error. The buffer holds any 32-bit value: "0x", eight digits and
// the terminator.
std::string egl_failure(std::string_view what) {
  char code[16];
  ::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
  return std::string(what) + " failed (EGL error " + code + ")";
}

GlRendererProbe failed(std::string why) { return {std::nullopt, std::move(why)}; }

// The probe's own connection to the window system.
class NativeDisplay {
 public:
  // An empty name becomes nullptr, so XOpenDisplay and wl_display_connect fall back to their usual
  // environment default. On failure the unique_ptr frees the half-built object, and `why` quotes
  // the name as given. The default branch takes kOther and any kind whose window system is not
  // compiled in.
  static std::unique_ptr<NativeDisplay> open(const DisplayTarget& target, std::string& why) {
    auto display = std::unique_ptr<NativeDisplay>(new NativeDisplay(target.kind));
    const char* name = target.name.empty() ? nullptr : target.name.c_str();
    switch (target.kind) {
#ifdef GDK_WINDOWING_X11
      case DisplayTarget::Kind::kX11:
        display->x11_ = XOpenDisplay(name);
        if (display->x11_ != nullptr) return display;
        why = "cannot open the X display \"" + target.name + "\"";
        return nullptr;
#endif
#ifdef GDK_WINDOWING_WAYLAND
      case DisplayTarget::Kind::kWayland:
        display->wayland_ = wl_display_connect(name);
        if (display->wayland_ != nullptr) return display;
        why = "cannot connect to the Wayland display \"" + target.name + "\"";
        return nullptr;
#endif
      default:
        why = "no EGL platform for this display";
        return nullptr;
    }
  }

  ~NativeDisplay() {
#ifdef GDK_WINDOWING_X11
    if (x11_ != nullptr) XCloseDisplay(x11_);
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (wayland_ != nullptr) wl_display_disconnect(wayland_);
#endif
  }
  NativeDisplay(const NativeDisplay&) = delete;
  NativeDisplay& operator=(const NativeDisplay&) = delete;

  // Only displays that open() returned get here, so any kind other than X11 is Wayland.
  EGLenum platform() const {
    return kind_ == DisplayTarget::Kind::kX11 ? EGL_PLATFORM_X11_KHR : EGL_PLATFORM_WAYLAND_KHR;
  }
  void* native() const {
#ifdef GDK_WINDOWING_X11
    if (x11_ != nullptr) return x11_;
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (wayland_ != nullptr) return wayland_;
#endif
    return nullptr;
  }

 private:
  explicit NativeDisplay(DisplayTarget::Kind kind) : kind_(kind) {}

  DisplayTarget::Kind kind_;
#ifdef GDK_WINDOWING_X11
  Display* x11_ = nullptr;
#endif
#ifdef GDK_WINDOWING_WAYLAND
  wl_display* wayland_ = nullptr;
#endif
};

// An initialised EGL display; terminated when it goes. Being on the probe's
// own connection, it is nobody else's.
class EglDisplay {
 public:
  // Wrapped only after eglInitialize succeeds, because the destructor calls eglTerminate
  // unconditionally.
  explicit EglDisplay(EGLDisplay display) : display_(display) {}
  ~EglDisplay() { eglTerminate(display_); }
  EglDisplay(const EglDisplay&) = delete;
  EglDisplay& operator=(const EglDisplay&) = delete;
  EGLDisplay get() const { return display_; }

 private:
  EGLDisplay display_;
};

class EglContext {
 public:
  EglContext(EGLDisplay display, EGLContext context) : display_(display), context_(context) {}
  ~EglContext() { eglDestroyContext(display_, context_); }
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;
  EGLContext get() const { return context_; }

 private:
  EGLDisplay display_;
  EGLContext context_;
};

class EglSurface {
 public:
  EglSurface(EGLDisplay display, EGLSurface surface) : display_(display), surface_(surface) {}
  // On the surfaceless path the handle stays EGL_NO_SURFACE and there is nothing to destroy.
  ~EglSurface() {
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
  }
  EglSurface(const EglSurface&) = delete;
  EglSurface& operator=(const EglSurface&) = delete;
  EGLSurface get() const { return surface_; }

 private:
  EGLDisplay display_;
  EGLSurface surface_;
};

// The context made current on this thread until the scope ends.
class CurrentContext {
 public:
  // Built only after eglMakeCurrent succeeds and declared after the surface and context, so it is
  // destroyed first and releases them before they are destroyed.
  explicit CurrentContext(EGLDisplay display) : display_(display) {}
  ~CurrentContext() { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
  CurrentContext(const CurrentContext&) = delete;
  CurrentContext& operator=(const CurrentContext&) = delete;

 private:
  EGLDisplay display_;
};

// Matches a whole entry of the space-separated list: a hit counts only when a space or an end of
// the string bounds it on both sides. A longer name that begins with `name` is therefore rejected,
// and the search resumes one past that hit. A null list reads as empty and gives false.
bool has_extension(EGLDisplay display, std::string_view name) {
  const char* list = eglQueryString(display, EGL_EXTENSIONS);
  std::string_view all = list != nullptr ? list : "";
  for (std::size_t at = all.find(name); at != std::string_view::npos; at = all.find(name, at + 1)) {
    bool starts = at == 0 || all[at - 1] == ' ';
    bool ends = at + name.size() == all.size() || all[at + name.size()] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

// A null GDK name becomes an empty string, which NativeDisplay::open turns back into the default
// display.
DisplayTarget display_target(GdkDisplay* display) {
  if (display == nullptr) return {};
  const char* name = gdk_display_get_name(display);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return {DisplayTarget::Kind::kX11, name != nullptr ? name : ""};
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return {DisplayTarget::Kind::kWayland, name != nullptr ? name : ""};
#endif
  return {DisplayTarget::Kind::kOther, name != nullptr ? name : ""};
}

GlRendererProbe probe_gl_renderer(const DisplayTarget& target) {
  std::string why;
  std::unique_ptr<NativeDisplay> native = NativeDisplay::open(target, why);
  if (!native) return failed(why);

  EGLDisplay raw = eglGetPlatformDisplay(native->platform(), native->native(), nullptr);
  if (raw == EGL_NO_DISPLAY) return failed(egl_failure("eglGetPlatformDisplay"));
  // If eglInitialize fails the display is not yet wrapped, so no eglTerminate runs, but the native
  // connection still closes on return.
  if (eglInitialize(raw, nullptr, nullptr) != EGL_TRUE) return failed(egl_failure("eglInitialize"));
  EglDisplay display(raw);
  if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return failed(egl_failure("eglBindAPI"));

  // Without surfaceless contexts a 1x1 pixel buffer gives the context
  // something to be current on.
  bool surfaceless = has_extension(display.get(), "EGL_KHR_surfaceless_context");
  // With the extension, EGL_SURFACE_TYPE 0 asks for no surface support. Without it, the config
  // must allow pbuffers for the 1x1 surface. Only the first matching config is kept.
  const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE,
                                      surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (eglChooseConfig(display.get(), config_attributes, &config, 1, &configs) != EGL_TRUE || configs < 1) {
    return failed("no EGL config for OpenGL ES 2");
  }
  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext raw_context = eglCreateContext(display.get(), config, EGL_NO_CONTEXT, context_attributes);
  if (raw_context == EGL_NO_CONTEXT) return failed(egl_failure("eglCreateContext"));
  EglContext context(display.get(), raw_context);
  EGLSurface raw_surface = EGL_NO_SURFACE;
  if (!surfaceless) {
    const EGLint pbuffer_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    raw_surface = eglCreatePbufferSurface(display.get(), config, pbuffer_attributes);
    if (raw_surface == EGL_NO_SURFACE) return failed(egl_failure("eglCreatePbufferSurface"));
  }
  EglSurface surface(display.get(), raw_surface);
  if (eglMakeCurrent(display.get(), surface.get(), surface.get(), context.get()) != EGL_TRUE) {
    return failed(egl_failure("eglMakeCurrent"));
  }
  CurrentContext current(display.get());
  // glGetString needs the current context, and the returned text belongs to that context. It is
  // therefore copied into a std::string before `current`, the surface, the context and the display
  // are released on return.
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (renderer == nullptr || *renderer == '\0') return failed("the GL context names no renderer");
  return {std::string(renderer), ""};
}

}  // namespace ordwyn::desktop
