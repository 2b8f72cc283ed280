/*
 * Checks that is_ordwyn_internal_artifact accepts a name exactly when it begins with the reserved
 * prefix. This is checked at compile time through static_assert and at run time over a table of
 * near misses.
 */
#include "ordwyn/reserved_artifacts/reserved_artifacts.h"

#include <string>

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

static_assert(RESTORE_TEMP_PREFIX == ".ordwyn_restore.");
static_assert(is_ordwyn_internal_artifact(".ordwyn_restore."));

TEST(ReservedArtifacts, RecognisesExactlyTheLeadingPrefix) {
  struct Case {
    std::string name;
    bool reserved;
  };
  // The last name is built with an explicit length of 17 so that its embedded NUL is kept. Its
  // sixteenth byte is NUL rather than the prefix's dot.
  const Case cases[] = {
      {".ordwyn_restore.", true},
      {".ordwyn_restore.0123456789abcdef0123456789abcdef.partial", true},
      {".ordwyn_restore.anything at all", true},
      {"x.ordwyn_restore.", false},
      {" .ordwyn_restore.", false},
      {".ORDWYN_RESTORE.", false},
      {".Ordwyn_restore.x", false},
      {".ordwyn_restore", false},
      {"ordwyn_restore.", false},
      {"", false},
      {std::string(".ordwyn_restore\0.", 17), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_ordwyn_internal_artifact(c.name), c.reserved) << c.name;
}

}  // namespace
}  // namespace ordwyn
