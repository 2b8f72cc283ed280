/*
 * Pure helpers that turn a GL renderer probe and the LIBGL_ALWAYS_SOFTWARE value into an
 * acceleration policy with a reason. They also parse a forced policy and compose the start-up
 * line. decide_hardware_acceleration builds on is_software_renderer and forces_software_gl, and
 * acceleration_line names both the forced and the automatic policy through acceleration_name.
 */
#include "desktop/src/lib/hardware_acceleration.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ordwyn::desktop {

namespace {

// Each byte passes through unsigned char because std::tolower is undefined for negative values
// other than EOF.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string_view acceleration_name(HardwareAcceleration policy) {
  switch (policy) {
    case HardwareAcceleration::kWebKitDefault:
      return "WebKit default";
    case HardwareAcceleration::kAlways:
      return "always";
    case HardwareAcceleration::kNever:
      return "never";
  }
  // Reached only for a value outside the three enumerators, since the switch returns for each of
  // them.
  return "unknown";
}

bool is_software_renderer(std::string_view renderer) {
  // Mesa's rasterisers (llvmpipe, softpipe, the classic swrast, whose text
  // is "Software Rasterizer"), Google's SwiftShader, and the WARP device a
  // D3D12-backed Mesa reports under WSL.
  static constexpr std::array<std::string_view, 6> kSoftware{
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "basic render driver"};
  // A lowercased substring search: "zink (llvmpipe (...))" matches "llvmpipe", while the "LLVM
  // 15.0.6" in a GPU driver's text matches no listed name.
  std::string text = lower(renderer);
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return text.find(name) != std::string::npos; });
}

bool forces_software_gl(std::optional<std::string_view> libgl_always_software) {
  if (!libgl_always_software) return false;
  // An exact match after lowercasing, so "YES" counts but "", "0", "on" and "2" do not.
  std::string value = lower(*libgl_always_software);
  return value == "1" || value == "true" || value == "y" || value == "yes";
}

AccelerationDecision decide_hardware_acceleration(const GlRendererProbe& probe,
                                                  std::optional<std::string_view> libgl_always_software) {
  // Checked first, so the variable wins even over a hardware renderer or a failed probe. The
  // reason quotes the value as given, e.g. "LIBGL_ALWAYS_SOFTWARE=Yes asks for software GL".
  if (forces_software_gl(libgl_always_software)) {
    return {HardwareAcceleration::kNever,
            "LIBGL_ALWAYS_SOFTWARE=" + std::string(*libgl_always_software) + " asks for software GL"};
  }
  if (!probe.renderer) return {HardwareAcceleration::kNever, "no GL renderer: " + probe.failure};
  if (is_software_renderer(*probe.renderer)) {
    return {HardwareAcceleration::kNever, "software GL renderer \"" + *probe.renderer + "\""};
  }
  return {HardwareAcceleration::kWebKitDefault, "GL renderer \"" + *probe.renderer + "\""};
}

std::optional<HardwareAcceleration> parse_forced_acceleration(std::string_view text) {
  // Case-sensitive: "Never" gives nullopt.
  if (text == "always") return HardwareAcceleration::kAlways;
  if (text == "never") return HardwareAcceleration::kNever;
  return std::nullopt;
}

std::string acceleration_line(const AccelerationDecision& automatic,
                              std::optional<HardwareAcceleration> forced) {
  std::string line = "hardware acceleration: ";
  if (forced) {
    return line + std::string(acceleration_name(*forced)) + ", forced by the test setting (automatic: " +
           std::string(acceleration_name(automatic.policy)) + ", " + automatic.reason + ")";
  }
  return line + std::string(acceleration_name(automatic.policy)) + " (" + automatic.reason + ")";
}

}  // namespace ordwyn::desktop
