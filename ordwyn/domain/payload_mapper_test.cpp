/*
 * Checks that a mapper copies, renames and sets members while ignoring keys it is not asked for.
 * Also checks that finish names only the missing required keys, in the order they were asked for,
 * skipping any missing take_optional key.
 */
#include "ordwyn/domain/payload_mapper.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

TEST(PayloadMapperTest, GathersTheRecordFormAndNamesEveryMissingKey) {
  const Json payload{{"a", 1}, {"b", nullptr}, {"renamed", "x"}, {"unused", true}};
  PayloadMapper complete(payload);
  complete.set("id", "e").take({"a", "b"}).take_as("c", "renamed").take_optional("d");
  EXPECT_EQ(complete.finish(), (Json{{"id", "e"}, {"a", 1}, {"b", nullptr}, {"c", "x"}}));

  PayloadMapper gaps(payload);
  gaps.take({"z", "a", "y"}).take_optional("w");
  try {
    gaps.finish();
    ADD_FAILURE() << "missing keys accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "payload is missing required key(s): z, y");
  }
}

}  // namespace
}  // namespace ordwyn
