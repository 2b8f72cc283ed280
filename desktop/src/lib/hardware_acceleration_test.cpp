/*
 * Table-driven checks of the pure acceleration helpers: which renderer texts count as software,
 * and how LIBGL_ALWAYS_SOFTWARE is read. They also cover the order in which
 * decide_hardware_acceleration weighs that variable against the probe, which forced settings
 * parse, and the exact start-up line. Each loop streams the case's input into the failure message,
 * so a failing row can be told apart from the others.
 */
#include "desktop/src/lib/hardware_acceleration.h"

#include <gtest/gtest.h>

namespace ordwyn::desktop {
namespace {

// Includes layered drivers such as zink and D3D12, where the software name sits inside
// parentheses, and "LLVMPIPE" for case folding. The virgl and D3D12 rows with an NVIDIA GPU show
// that a wrapper name alone does not make a renderer software.
TEST(HardwareAcceleration, SoftwareRenderersAreToldFromRealOnes) {
  struct Case {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"swrast", true},
      {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"Google SwiftShader", true},
      {"LLVMPIPE", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      // LLVM alone is the shader compiler of a real GPU's driver.
      {"AMD Radeon RX 6700 XT (navi22, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (NVIDIA GeForce RTX 3060/PCIe/SSE2)", false},
      {"D3D12 (NVIDIA GeForce RTX 3060)", false},
      {"Mali-G52 (Panfrost)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

// Only the four accepted words count, in any case. Empty, "0", "on" and "2" do not, and the unset
// row prints as "(unset)" when it fails.
TEST(HardwareAcceleration, LibglAlwaysSoftwareIsReadAsMesaReadsIt) {
  struct Case {
    std::optional<std::string_view> value;
    bool forces;
  } cases[] = {
      {"1", true},      {"true", true},   {"TRUE", true}, {"y", true},  {"Yes", true},
      {std::nullopt, false}, {"", false}, {"0", false},   {"false", false}, {"no", false},
      {"2", false},     {"on", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forces_software_gl(c.value), c.forces) << (c.value ? std::string(*c.value) : "(unset)");
  }
}

// The "0" row shows a non-forcing value leaves a hardware renderer at WebKit's default. The "1"
// and "yes" rows show the variable is checked before the probe, even a failed one, so its reason
// replaces the probe's.
TEST(HardwareAcceleration, OnlyARealRendererKeepsWebKitsDefault) {
  const GlRendererProbe hardware{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", ""};
  const GlRendererProbe software{"llvmpipe (LLVM 15.0.6, 256 bits)", ""};
  const GlRendererProbe none{std::nullopt, "cannot open the X display \":7\""};
  struct Case {
    const GlRendererProbe* probe;
    std::optional<std::string_view> libgl;
    HardwareAcceleration policy;
    const char* reason;
  } cases[] = {
      {&hardware, std::nullopt, HardwareAcceleration::kWebKitDefault,
       "GL renderer \"Mesa Intel(R) UHD Graphics 620 (KBL GT2)\""},
      {&hardware, "0", HardwareAcceleration::kWebKitDefault,
       "GL renderer \"Mesa Intel(R) UHD Graphics 620 (KBL GT2)\""},
      {&hardware, "1", HardwareAcceleration::kNever, "LIBGL_ALWAYS_SOFTWARE=1 asks for software GL"},
      {&software, std::nullopt, HardwareAcceleration::kNever,
       "software GL renderer \"llvmpipe (LLVM 15.0.6, 256 bits)\""},
      {&none, std::nullopt, HardwareAcceleration::kNever, "no GL renderer: cannot open the X display \":7\""},
      {&none, "yes", HardwareAcceleration::kNever, "LIBGL_ALWAYS_SOFTWARE=yes asks for software GL"},
  };
  for (const auto& c : cases) {
    AccelerationDecision decision = decide_hardware_acceleration(*c.probe, c.libgl);
    EXPECT_EQ(decision.policy, c.policy) << c.reason;
    EXPECT_EQ(decision.reason, c.reason);
  }
}

// Matching is exact and case-sensitive, so "Never", the empty string and words such as "auto" or
// "1" give nullopt.
TEST(HardwareAcceleration, OnlyAlwaysAndNeverCanBeForced) {
  EXPECT_EQ(parse_forced_acceleration("always"), HardwareAcceleration::kAlways);
  EXPECT_EQ(parse_forced_acceleration("never"), HardwareAcceleration::kNever);
  for (const char* other : {"", "auto", "Never", "default", "on", "1"}) {
    EXPECT_EQ(parse_forced_acceleration(other), std::nullopt) << other;
  }
}

// The forced rows pair each forced policy with the opposite automatic one. They show the line
// names the forced policy first and keeps the automatic policy and its reason in the parentheses.
TEST(HardwareAcceleration, TheStartLineNamesThePolicyInForceAndWhy) {
  AccelerationDecision software{HardwareAcceleration::kNever, "software GL renderer \"llvmpipe\""};
  AccelerationDecision hardware{HardwareAcceleration::kWebKitDefault, "GL renderer \"Mali-G52\""};
  EXPECT_EQ(acceleration_line(software, std::nullopt),
            "hardware acceleration: never (software GL renderer \"llvmpipe\")");
  EXPECT_EQ(acceleration_line(hardware, std::nullopt),
            "hardware acceleration: WebKit default (GL renderer \"Mali-G52\")");
  EXPECT_EQ(acceleration_line(software, HardwareAcceleration::kAlways),
            "hardware acceleration: always, forced by the test setting "
            "(automatic: never, software GL renderer \"llvmpipe\")");
  EXPECT_EQ(acceleration_line(hardware, HardwareAcceleration::kNever),
            "hardware acceleration: never, forced by the test setting "
            "(automatic: WebKit default, GL renderer \"Mali-G52\")");
}

}  // namespace
}  // namespace ordwyn::desktop
