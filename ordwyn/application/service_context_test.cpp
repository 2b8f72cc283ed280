/*
 * Checks that store_locks_for ties locks to the store object: contexts on one OrdwynStore share
 * both mutexes, the two mutexes are distinct, and a second store object gets its own pair.
 */
#include "ordwyn/application/service_context.h"

#include <gtest/gtest.h>

#include "ordwyn/persistence/persistence_test_support.h"

namespace ordwyn {
namespace {

TEST(ServiceContext, LocksAreSharedPerStoreObject) {
  OrdwynStore first(SessionFactory(nullptr));
  OrdwynStore second(SessionFactory(nullptr));
  const AppPaths paths = AppPaths::from_root("/srv/appdata");
  ServiceContext a(paths, first);
  ServiceContext b(paths, first);
  ServiceContext c(paths, second);
  EXPECT_EQ(&a.review_lock(), &b.review_lock());
  EXPECT_EQ(&a.registration_lock(), &b.registration_lock());
  EXPECT_NE(&a.review_lock(), &a.registration_lock());
  EXPECT_NE(&a.review_lock(), &c.review_lock());
  EXPECT_NE(&a.registration_lock(), &c.registration_lock());
}

}  // namespace
}  // namespace ordwyn
