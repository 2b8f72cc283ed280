// The parameter models of the 16 commands.
//
// Each model reads its fields from the request's `params` object by wire
// name (camelCase) or by the snake_case name; when both are present the
// camelCase member is used. Members that match no field are ignored.
// Strictness, the same for every field of its type:
//   UUID     text in the hyphenated 8-4-4-4-12 hex form, either letter case
//            (held, and answered, in lower case)
//   integer  a JSON integer, or a number with an integral value (20.0, as a
//            relay may re-emit it); 2.5, an infinity (a number beyond the
//            double range), text and booleans are refused
//   boolean  true or false only
//   text     a JSON string
//   list     a JSON array (order and repetitions kept), of the element type
// A model that does not validate throws ParamsValidationError whose text is
// the report sent as "invalid_params": the number of errors and the model's
// name on the first line, then per error the field's wire location and the
// reason on an indented line.
#ifndef ORDWYN_DESKTOP_API_PARAMS_H_
#define ORDWYN_DESKTOP_API_PARAMS_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ordwyn/desktop_api/request_line.h"
#include "ordwyn/domain/decision_records.h"
#include "ordwyn/domain/uuid.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

class ParamsValidationError : public std::invalid_argument {
 public:
  struct FieldError {
    std::string location;  // wire name, with ".<index>" inside arrays
    std::string reason;
  };
  ParamsValidationError(std::string model, std::vector<FieldError> errors);
  const std::string& model() const { return model_; }
  const std::vector<FieldError>& errors() const { return errors_; }

 private:
  std::string model_;
  std::vector<FieldError> errors_;
};

struct ManagedRootsAddParams {
  std::string path;  // any text, the empty text included
  static ManagedRootsAddParams parse(const RequestJson& raw);
};

struct ManagedRootsRemoveParams {
  Uuid managed_root_id;
  static ManagedRootsRemoveParams parse(const RequestJson& raw);
};

struct ManagedRootsListParams {
  static ManagedRootsListParams parse(const RequestJson& raw);
};

struct AnalysisRunParams {
  Uuid managed_root_id;
  static AnalysisRunParams parse(const RequestJson& raw);
};

struct AnalysisReanalyzeFileParams {
  Uuid file_id;
  static AnalysisReanalyzeFileParams parse(const RequestJson& raw);
};

struct PlanCreateParams {
  std::vector<Uuid> policy_decision_ids;
  static PlanCreateParams parse(const RequestJson& raw);
};

// review.approve and review.skip. An empty `note` is refused here: the
// review record would refuse it later as an internal error.
struct ReviewActionParams {
  Uuid policy_decision_id;
  std::optional<std::string> note;  // absent or null: no note
  static ReviewActionParams parse(const RequestJson& raw);
};

struct ApplyItemParams {
  Uuid policy_decision_id;
  static ApplyItemParams parse(const RequestJson& raw);
};

struct ApplyItemsParams {
  std::vector<Uuid> policy_decision_ids;
  static ApplyItemsParams parse(const RequestJson& raw);
};

struct HistoryGetBatchParams {
  Uuid batch_id;
  bool include_items = false;
  static HistoryGetBatchParams parse(const RequestJson& raw);
};

struct HistoryListRecentParams {
  std::int64_t limit = 20;
  static HistoryListRecentParams parse(const RequestJson& raw);
};

struct RecoveryUndoTransactionParams {
  Uuid transaction_id;
  static RecoveryUndoTransactionParams parse(const RequestJson& raw);
};

struct RecoveryUndoBatchParams {
  Uuid batch_id;
  static RecoveryUndoBatchParams parse(const RequestJson& raw);
};

struct RecoveryRestoreCaptureParams {
  Uuid capture_id;
  static RecoveryRestoreCaptureParams parse(const RequestJson& raw);
};

struct DestinationSetupPrepareParams {
  Uuid managed_root_id;
  std::vector<DestinationCategory> destination_categories;
  static DestinationSetupPrepareParams parse(const RequestJson& raw);
};

// The filesystem path a "managed_roots.add" text names, POSIX form: only
// '/' separates ('\' is an ordinary character); repeated separators, "."
// components and a trailing '/' are dropped; ".." stays. The empty text
// gives the relative path "." (registration then refuses it).
Path managed_root_path_from_text(std::string_view text);

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_PARAMS_H_
