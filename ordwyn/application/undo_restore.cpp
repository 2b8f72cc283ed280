#include "ordwyn/application/undo_restore.h"

#include "ordwyn/domain/enum_text.h"

namespace ordwyn {

namespace {

template <typename Result>
Result result_from_recovery(Result result, const RecoveryResult& recovery) {
  result.recovery_id = recovery.request_id();
  switch (recovery.status()) {
    case RecoveryStatus::succeeded:
      result.status = ApplicationOutcomeStatus::succeeded;
      result.restored_path = recovery.destination_path();
      break;
    case RecoveryStatus::rejected:
      result.status = ApplicationOutcomeStatus::rejected;
      if (recovery.rejection_code()) {
        result.reason_code = to_string(*recovery.rejection_code());
      }
      result.reason = recovery.failure_reason();
      break;
    case RecoveryStatus::failed:
      result.status = ApplicationOutcomeStatus::failed;
      result.reason = recovery.failure_reason();
      break;
  }
  return result;
}

}  // namespace

UndoResult undo_result_from_recovery(const Uuid& transaction_id, const RecoveryResult& recovery) {
  UndoResult result;
  result.transaction_id = transaction_id;
  return result_from_recovery(std::move(result), recovery);
}

RestoreResult restore_result_from_recovery(const Uuid& capture_id,
                                           const RecoveryResult& recovery) {
  RestoreResult result;
  result.capture_id = capture_id;
  return result_from_recovery(std::move(result), recovery);
}

}  // namespace ordwyn
