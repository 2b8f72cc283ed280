/*
 * Turns a request's params JSON into typed command parameters. Each parse builds a ParamsReader
 * over the raw value and pulls its fields through typed readers; a reader that fails records a
 * FieldError and returns a default. Finally parse calls finish, which throws ParamsValidationError
 * if anything was recorded, so every bad field of one request is reported together. The reader
 * holds a view of the model name and a reference to the JSON, so it lives only inside one parse
 * call.
 */
#include "ordwyn/desktop_api/params.h"

#include <cmath>
#include <limits>

#include "ordwyn/platform/path_rules.h"

namespace ordwyn {

namespace {

// Drops each underscore and raises the next ASCII lowercase letter, e.g. "managed_root_id" becomes
// "managedRootId"; "a__b" gives "aB" and a trailing underscore just disappears.
std::string camel_case(std::string_view snake) {
  std::string out;
  bool upper_next = false;
  for (char c : snake) {
    if (c == '_') {
      upper_next = true;
    } else if (upper_next) {
      out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
      upper_next = false;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Accepts exactly 36 characters with '-' at indexes 8, 13, 18 and 23 and hex digits of either case
// elsewhere. Braces, prefixes and the 32-digit form without hyphens fail.
bool is_hyphenated_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Reads the fields of one model, gathering every error before it reports.
class ParamsReader {
 public:
  ParamsReader(std::string_view model, const RequestJson& raw) : model_(model), raw_(raw) {}

  // The member for a field: the camelCase one when present, else the
  // snake_case one; null when neither is there. `wire` receives the name
  // used in error locations.
  const RequestJson* member(std::string_view snake, std::string& wire) const {
    // The wire name is set before the object check, so even for a non-object the missing-field
    // error names the camelCase field.
    wire = camel_case(snake);
    // A non-object params value (null, array, number) makes every field absent: required fields
    // report "Field required" and optional ones take their fallback.
    if (!raw_.is_object()) return nullptr;
    auto found = raw_.find(wire);
    if (found != raw_.end()) return &*found;
    found = raw_.find(std::string(snake));
    if (found != raw_.end()) return &*found;
    return nullptr;
  }

  // A missing or malformed UUID records an error and returns a default Uuid, which never escapes
  // because finish then throws.
  Uuid uuid(std::string_view snake) {
    std::string wire;
    const RequestJson* value = member(snake, wire);
    if (value == nullptr) {
      missing(wire);
      return Uuid();
    }
    return uuid_value(*value, wire);
  }

  std::vector<Uuid> uuid_list(std::string_view snake) {
    std::string wire;
    const RequestJson* value = member(snake, wire);
    if (value == nullptr) {
      missing(wire);
      return std::vector<Uuid>();
    }
    if (!value->is_array()) {
      fail(wire, "Input should be a valid list");
      return std::vector<Uuid>();
    }
    std::vector<Uuid> ids;
    ids.reserve(value->size());
    std::size_t index = 0;
    // Each element is checked on its own, so a bad third element is reported at e.g.
    // "policyDecisionIds.2" while the others still parse.
    for (const auto& element : *value) ids.push_back(uuid_value(element, wire + "." + std::to_string(index++)));
    return ids;
  }

  std::string text(std::string_view snake) {
    std::string wire;
    const RequestJson* value = member(snake, wire);
    if (value == nullptr) {
      missing(wire);
      return std::string();
    }
    if (!value->is_string()) {
      fail(wire, "Input should be a valid string");
      return std::string();
    }
    return value->get<std::string>();
  }

  // Absent or null: nullopt. The empty text is refused.
  std::optional<std::string> optional_non_empty_text(std::string_view snake) {
    std::string wire;
    const RequestJson* value = member(snake, wire);
    // A JSON null counts as absent here, unlike in text, where null fails as not a string.
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
      fail(wire, "Input should be a valid string");
      return std::nullopt;
    }
    if (value->get_ref<const std::string&>().empty()) {
      fail(wire, "String should have at least 1 character");
      return std::nullopt;
    }
    return value->get<std::string>();
  }

  bool boolean(std::string_view snake, bool fallback) {
    std::string wire;
    const RequestJson* value = member(snake, wire);
    // An absent field yields the fallback silently; a present non-boolean, null included, is an
    // error that also returns the fallback.
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) {
      fail(wire, "Input should be a valid boolean");
      return fallback;
    }
    return value->get<bool>();
  }

  std::int64_t integer(std::string_view snake, std::int64_t fallback) {
    std::string wire;
    const RequestJson* value = member(snake, wire);
    if (value == nullptr) return fallback;
    // A non-negative integer may be stored as unsigned and still count as an integer, so it is
    // excluded here and range-checked in the next branch.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
      auto unsigned_value = value->get<std::uint64_t>();
      // Values up to 2^63 - 1 fit; 18446744073709551615, for instance, fails.
      if (unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(unsigned_value);
      }
      fail(wire, "Input should be a valid integer, unable to parse number as an integer");
      return fallback;
    }
    if (value->is_number_float()) {
      const double number = value->get<double>();
      // A number beyond the double range arrives as an infinity.
      if (!std::isfinite(number)) {
        fail(wire, "Input should be a finite number");
        return fallback;
      }
      // 20.0 passes as 20, while 2.5 fails because trunc gives 2.0.
      if (number != std::trunc(number)) {
        fail(wire, "Input should be a valid integer, got a number with a fractional part");
        return fallback;
      }
      // 2^63 itself is out of range; every double below it converts exactly.
      if (number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
        fail(wire, "Input should be a valid integer, unable to parse number as an integer");
        return fallback;
      }
      // -2^63 passes the lower bound, since it is exactly the int64 minimum.
      return static_cast<std::int64_t>(number);
    }
    // Strings, booleans, null, arrays and objects all end here.
    fail(wire, "Input should be a valid integer");
    return fallback;
  }

  std::vector<DestinationCategory> category_list(std::string_view snake) {
    std::string wire;
    const RequestJson* value = member(snake, wire);
    if (value == nullptr) {
      missing(wire);
      return std::vector<DestinationCategory>();
    }
    if (!value->is_array()) {
      fail(wire, "Input should be a valid list");
      return std::vector<DestinationCategory>();
    }
    std::vector<DestinationCategory> categories;
    std::size_t index = 0;
    for (const auto& element : *value) {
      std::string location = wire + "." + std::to_string(index++);
      std::optional<DestinationCategory> category;
      // Only strings are looked up; a non-string element or an unknown text leaves category empty.
      if (element.is_string()) category = enum_from_text<DestinationCategory>(element.get_ref<const std::string&>());
      if (!category) {
        fail(location,
             "Input should be 'documents', 'images', 'audio', 'video', 'archives', 'code' or 'executables'");
        // A failed element is skipped rather than defaulted, so the list comes out shorter than
        // the input; finish throws in that case anyway.
        continue;
      }
      categories.push_back(*category);
    }
    return categories;
  }

  // Throws when any field failed.
  void finish() const {
    // Each parse calls this last, after all its fields were read. The exception copies the model
    // name out of the view.
    if (!errors_.empty()) throw ParamsValidationError(std::string(model_), errors_);
  }

 private:
  // Shared by uuid and uuid_list, so single fields and list elements get the same checks and
  // messages. `location` is either the field name or "field.index".
  Uuid uuid_value(const RequestJson& value, const std::string& location) {
    if (!value.is_string()) {
      fail(location, "UUID input should be a string");
      return Uuid();
    }
    const auto& text = value.get_ref<const std::string&>();
    if (!is_hyphenated_uuid_text(text)) {
      fail(location, "Input should be a valid UUID in the hyphenated 8-4-4-4-12 hexadecimal form");
      return Uuid();
    }
    // from_text only ever sees text already checked to be in the hyphenated form.
    return Uuid::from_text(text);
  }
  void missing(const std::string& wire) { fail(wire, "Field required"); }
  void fail(const std::string& location, std::string reason) {
    errors_.push_back(ParamsValidationError::FieldError{location, std::move(reason)});
  }

  std::string_view model_;
  const RequestJson& raw_;
  std::vector<ParamsValidationError::FieldError> errors_;
};

// Two errors on ReviewActionParams, for example, give "2 validation errors for
// ReviewActionParams", then per error the location on one line and the reason after two spaces on
// the next.
std::string report(const std::string& model, const std::vector<ParamsValidationError::FieldError>& errors) {
  std::string text = std::to_string(errors.size()) +
                     (errors.size() == 1 ? " validation error for " : " validation errors for ") + model;
  for (const auto& error : errors) text += "\n" + error.location + "\n  " + error.reason;
  return text;
}

}  // namespace

// The base class is initialized first, so report reads model and errors before they are moved into
// the members.
ParamsValidationError::ParamsValidationError(std::string model, std::vector<FieldError> errors)
    : std::invalid_argument(report(model, errors)), model_(std::move(model)), errors_(std::move(errors)) {}

ManagedRootsAddParams ManagedRootsAddParams::parse(const RequestJson& raw) {
  ParamsReader reader("ManagedRootsAddParams", raw);
  // Any string is kept as given, the empty one included; no path cleaning happens in this parse.
  ManagedRootsAddParams params{reader.text("path")};
  reader.finish();
  return params;
}

ManagedRootsRemoveParams ManagedRootsRemoveParams::parse(const RequestJson& raw) {
  ParamsReader reader("ManagedRootsRemoveParams", raw);
  ManagedRootsRemoveParams params{reader.uuid("managed_root_id")};
  reader.finish();
  return params;
}

// Takes no fields and never looks at the input, so any params value parses.
ManagedRootsListParams ManagedRootsListParams::parse(const RequestJson&) { return ManagedRootsListParams{}; }

AnalysisRunParams AnalysisRunParams::parse(const RequestJson& raw) {
  ParamsReader reader("AnalysisRunParams", raw);
  AnalysisRunParams params{reader.uuid("managed_root_id")};
  reader.finish();
  return params;
}

AnalysisReanalyzeFileParams AnalysisReanalyzeFileParams::parse(const RequestJson& raw) {
  ParamsReader reader("AnalysisReanalyzeFileParams", raw);
  AnalysisReanalyzeFileParams params{reader.uuid("file_id")};
  reader.finish();
  return params;
}

PlanCreateParams PlanCreateParams::parse(const RequestJson& raw) {
  ParamsReader reader("PlanCreateParams", raw);
  PlanCreateParams params{reader.uuid_list("policy_decision_ids")};
  reader.finish();
  return params;
}

ReviewActionParams ReviewActionParams::parse(const RequestJson& raw) {
  ParamsReader reader("ReviewActionParams", raw);
  // Fields are assigned one by one after default construction, so both readers run and record
  // their errors before finish.
  ReviewActionParams params;
  params.policy_decision_id = reader.uuid("policy_decision_id");
  params.note = reader.optional_non_empty_text("note");
  reader.finish();
  return params;
}

ApplyItemParams ApplyItemParams::parse(const RequestJson& raw) {
  ParamsReader reader("ApplyItemParams", raw);
  ApplyItemParams params{reader.uuid("policy_decision_id")};
  reader.finish();
  return params;
}

ApplyItemsParams ApplyItemsParams::parse(const RequestJson& raw) {
  ParamsReader reader("ApplyItemsParams", raw);
  ApplyItemsParams params{reader.uuid_list("policy_decision_ids")};
  reader.finish();
  return params;
}

HistoryGetBatchParams HistoryGetBatchParams::parse(const RequestJson& raw) {
  ParamsReader reader("HistoryGetBatchParams", raw);
  HistoryGetBatchParams params;
  params.batch_id = reader.uuid("batch_id");
  // An absent includeItems means false.
  params.include_items = reader.boolean("include_items", false);
  reader.finish();
  return params;
}

HistoryListRecentParams HistoryListRecentParams::parse(const RequestJson& raw) {
  ParamsReader reader("HistoryListRecentParams", raw);
  // An absent limit means 20. No range bound is applied here, so 0 or a negative value passes.
  HistoryListRecentParams params{reader.integer("limit", 20)};
  reader.finish();
  return params;
}

RecoveryUndoTransactionParams RecoveryUndoTransactionParams::parse(const RequestJson& raw) {
  ParamsReader reader("RecoveryUndoTransactionParams", raw);
  RecoveryUndoTransactionParams params{reader.uuid("transaction_id")};
  reader.finish();
  return params;
}

RecoveryUndoBatchParams RecoveryUndoBatchParams::parse(const RequestJson& raw) {
  ParamsReader reader("RecoveryUndoBatchParams", raw);
  RecoveryUndoBatchParams params{reader.uuid("batch_id")};
  reader.finish();
  return params;
}

RecoveryRestoreCaptureParams RecoveryRestoreCaptureParams::parse(const RequestJson& raw) {
  ParamsReader reader("RecoveryRestoreCaptureParams", raw);
  RecoveryRestoreCaptureParams params{reader.uuid("capture_id")};
  reader.finish();
  return params;
}

DestinationSetupPrepareParams DestinationSetupPrepareParams::parse(const RequestJson& raw) {
  ParamsReader reader("DestinationSetupPrepareParams", raw);
  DestinationSetupPrepareParams params;
  params.managed_root_id = reader.uuid("managed_root_id");
  // The category list may be empty; order and repetitions are kept.
  params.destination_categories = reader.category_list("destination_categories");
  reader.finish();
  return params;
}

Path managed_root_path_from_text(std::string_view text) {
  // lexically_clean leaves the empty path empty; the empty text names "."
  // here so that registration refuses it as a relative path.
  if (text.empty()) return Path(".");
  return platform::lexically_clean(Path(std::string(text)));
}

}  // namespace ordwyn
