/*
 * A migration line takes the level:logger:message form, any other line is kept whole under INFO,
 * and colons inside a message stay as they are.
 */
#include "ordwyn/desktop_api/agent_log.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

TEST(AgentLogTest, MigrationLinesTakeTheAgentsForm) {
  EXPECT_EQ(reformat_migration_log_line("INFO  [ordwyn.persistence.migrations] Running upgrade <base> -> 0001_initial"),
            "INFO:ordwyn.persistence.migrations:Running upgrade <base> -> 0001_initial");
  EXPECT_EQ(reformat_migration_log_line("something else"), "INFO:ordwyn.persistence.migrations:something else");
  EXPECT_EQ(format_log_record("WARNING", "a.b", "m: n"), "WARNING:a.b:m: n");
}

}  // namespace
}  // namespace ordwyn
