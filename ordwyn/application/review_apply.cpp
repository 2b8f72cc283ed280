#include "ordwyn/application/review_apply.h"

namespace ordwyn {

ApplyResult ApplyOutcome::to_apply_result() const {
  return ApplyResult{policy_decision_id, transaction_id, status,
                     source_path,        destination_path, reason_code,
                     reason,             source_unchanged_confirmed};
}

}  // namespace ordwyn
