/*
 * Pins the observable contract of the application errors: the exact message texts, the ids each
 * error carries, and the kind_name reached through the base class. Two fixed ids serve as inputs
 * throughout.
 */
#include "ordwyn/application/errors.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

const Uuid kA = Uuid::from_text("00000000-0000-4000-8000-00000000000a");
const Uuid kB = Uuid::from_text("00000000-0000-4000-8000-00000000000b");

// kA appears three times and yields two listed duplicates, while kB appears once and is absent
// from the list; the no-throw calls confirm that distinct input and empty input both pass.
TEST(RejectDuplicatePolicyDecisionIds, ListsEveryRepeatInOrderMet) {
  try {
    reject_duplicate_policy_decision_ids({kA, kB, kA, kA});
    FAIL() << "no error";
  } catch (const DuplicatePolicyDecisionIdError& error) {
    EXPECT_EQ(error.duplicate_ids(), (std::vector<Uuid>{kA, kA}));
    EXPECT_EQ(std::string(error.what()),
              "duplicate policy_decision_id(s) in input: [" + kA.str() + ", " + kA.str() + "]");
  }
  EXPECT_NO_THROW(reject_duplicate_policy_decision_ids({kA, kB}));
  EXPECT_NO_THROW(reject_duplicate_policy_decision_ids({}));
}

TEST(ApplicationErrors, MessagesAndWireNames) {
  // The roots are passed as {kB, kA} but expected as kA then kB, so the message follows the set's
  // order, not the argument order.
  MixedManagedRootsError mixed({kA, kB}, {kB, kA});
  EXPECT_EQ(std::string(mixed.what()),
            "policy_decision_ids resolve to 2 distinct managed roots [" + kA.str() + ", " +
                kB.str() + "]; a single plan/batch must be scoped to exactly one managed root");

  DuplicateManagedRootError duplicate("/srv/a", kA);
  // Calling through a base reference checks that kind_name is resolved by virtual dispatch to the
  // concrete class.
  const ManagedRootRegistrationError& base = duplicate;
  EXPECT_EQ(base.kind_name(), "DuplicateManagedRootError");
  EXPECT_EQ(std::string(base.what()),
            "cannot register managed root /srv/a: already registered as managed root " + kA.str());

  OverlappingManagedRootError overlap("/srv/a/b", kB, "/srv/a");
  EXPECT_EQ(overlap.reason(),
            "overlaps already-registered managed root " + kB.str() + " at /srv/a");
  // A macro-made class with an arbitrary reason shows that the stringized class name becomes the
  // wire code.
  EXPECT_EQ(SystemDirectoryManagedRootError("/usr", "x").kind_name(),
            "SystemDirectoryManagedRootError");
}

TEST(TerminalPersistenceError, CarriesTheResultReached) {
  ApplyResult reached{.policy_decision_id = kA, .status = ApplicationOutcomeStatus::succeeded};
  // The cause is a runtime_error, so its what() text ends the message, and the status reads
  // "succeeded" through to_string.
  TerminalPersistenceError error(reached,
                                 std::make_exception_ptr(std::runtime_error("disk I/O error")));
  EXPECT_EQ(std::get<ApplyResult>(error.result()), reached);
  EXPECT_EQ(std::string(error.what()),
            "terminal event persistence failed after ApplyResult completed with "
            "status=succeeded: disk I/O error");
}

}  // namespace
}  // namespace ordwyn
