// The web view's hardware-acceleration policy, decided once at start-up from
// what the GL stack of the display offers.
//
// WebKit's default composites every frame with GL. Where GL is a software
// rasteriser (Mesa's llvmpipe on a machine without a GPU, a virtual display,
// a remote X session) that compositing costs seconds of CPU per click, while
// drawing without acceleration costs a fraction of it. So: a software or
// missing GL renderer turns acceleration off ("never"); a real one keeps
// WebKit's default. Everything here is pure; the probe of the display is
// gl_renderer_probe.h.
#ifndef ORDWYN_DESKTOP_LIB_HARDWARE_ACCELERATION_H_
#define ORDWYN_DESKTOP_LIB_HARDWARE_ACCELERATION_H_

#include <optional>
#include <string>
#include <string_view>

namespace ordwyn::desktop {

enum class HardwareAcceleration {
  kWebKitDefault,  // the policy is left as WebKit sets it
  kAlways,         // forced on (test setting only)
  kNever,
};

// "WebKit default", "always" or "never".
std::string_view acceleration_name(HardwareAcceleration policy);

// What the probe found: the GL_RENDERER text of a context made on the
// display, or, when no display, context or text could be had, why not.
struct GlRendererProbe {
  std::optional<std::string> renderer;
  std::string failure;  // set when `renderer` is absent
};

// True when the GL_RENDERER text names a software rasteriser (llvmpipe,
// softpipe, swrast, "Software Rasterizer", SwiftShader, Microsoft's Basic
// Render Driver), also when it is layered under another driver such as
// "zink (llvmpipe ...)". Case does not matter.
bool is_software_renderer(std::string_view renderer);

// True when a LIBGL_ALWAYS_SOFTWARE value makes Mesa use software GL: read
// as Mesa reads a boolean ("1", "true", "y", "yes", any case). Absent or any
// other value is false.
bool forces_software_gl(std::optional<std::string_view> libgl_always_software);

struct AccelerationDecision {
  HardwareAcceleration policy;
  std::string reason;  // one clause for the start-up line
};

// The automatic choice: kNever when LIBGL_ALWAYS_SOFTWARE forces software
// GL, when the probe found no renderer, or when the renderer is a software
// one; kWebKitDefault otherwise. Never kAlways.
AccelerationDecision decide_hardware_acceleration(const GlRendererProbe& probe,
                                                  std::optional<std::string_view> libgl_always_software);

// A forced policy from its setting's text: "always" or "never"; nullopt for
// anything else.
std::optional<HardwareAcceleration> parse_forced_acceleration(std::string_view text);

// The one standard-error line the program prints at start, without the line
// feed: the policy in force and why, e.g.
//   hardware acceleration: never (software GL renderer "llvmpipe (...)")
// With `forced`, the forced policy and the automatic choice it replaced.
std::string acceleration_line(const AccelerationDecision& automatic,
                              std::optional<HardwareAcceleration> forced);

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_LIB_HARDWARE_ACCELERATION_H_
