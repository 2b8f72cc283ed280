#include "desktop/src/lib/gl_renderer_probe.h"

#include <gtest/gtest.h>

#include "ordwyn/platform/temp_dir_for_tests.h"

namespace ordwyn::desktop {
namespace {

// Where no GL can be had the probe says why, and the start-up decision then
// turns acceleration off. (A display that does give a context is the
// window smoke test's: it runs the real probe under a virtual display.)
TEST(GlRendererProbe, ADisplayThatCannotBeReachedGivesNoRendererAndSaysWhy) {
  ordwyn::platform::TempDir dir;
  struct Case {
    DisplayTarget target;
    std::string failure;
  } cases[] = {
      {{DisplayTarget::Kind::kX11, ":4242"}, "cannot open the X display \":4242\""},
      {{DisplayTarget::Kind::kWayland, (dir.path() / "no-compositor").string()},
       "cannot connect to the Wayland display \"" + (dir.path() / "no-compositor").string() + "\""},
      {{DisplayTarget::Kind::kOther, "broadway"}, "no EGL platform for this display"},
  };
  for (const auto& c : cases) {
    GlRendererProbe probe = probe_gl_renderer(c.target);
    EXPECT_EQ(probe.renderer, std::nullopt) << c.failure;
    EXPECT_EQ(probe.failure, c.failure);
    EXPECT_EQ(decide_hardware_acceleration(probe, std::nullopt).policy, HardwareAcceleration::kNever);
  }
}

TEST(GlRendererProbe, NoDisplayIsNoPlatform) {
  DisplayTarget target = display_target(nullptr);
  EXPECT_EQ(target.kind, DisplayTarget::Kind::kOther);
  EXPECT_EQ(probe_gl_renderer(target).failure, "no EGL platform for this display");
}

}  // namespace
}  // namespace ordwyn::desktop
