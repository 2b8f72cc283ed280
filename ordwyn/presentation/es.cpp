/*
 * Turns reason codes, plan statuses, batch and undo results, and managed-root errors into Spanish
 * UserMessage values with a title, detail, severity and suggested action. Static tables pair each
 * known code or status with its text and, for plan and batch statuses, a severity and action.
 * Lookups scan these tables linearly and fall back to kFallbackDetail, or to a fixed row, when
 * nothing matches. Item messages first build a common frame with item_frame and then add detail,
 * sometimes followed by a sentence on whether the source file is known to be unchanged. Paths pass
 * through display_path before they reach any text.
 */
#include "ordwyn/presentation/es.h"

#include <array>
#include <utility>

#include "ordwyn/domain/recovery_records.h"
#include "ordwyn/domain/transaction_records.h"
#include "ordwyn/platform/path_rules.h"

namespace ordwyn::es {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Shared texts reused by several codes below, so codes that mean the same thing to the user read
// identically.
constexpr std::string_view kSameName = "Ya existe un archivo con ese nombre en la carpeta de destino.";
constexpr std::string_view kNeedsApproval = "Necesitamos tu aprobación antes de mover este archivo.";
constexpr std::string_view kCannotCheck = "No pudimos comprobar esta ubicación de forma segura.";
constexpr std::string_view kCannotConfirm = "No pudimos confirmar el estado de este archivo.";
constexpr std::string_view kSkippedByYou = "Se omitió este archivo a tu pedido.";
constexpr std::string_view kUnsafeDestination =
    "No pudimos confirmar que la carpeta de destino sea segura.";
constexpr std::string_view kChanged =
    "El archivo cambió desde la última revisión. Vuelve a analizarlo antes de moverlo.";
constexpr std::string_view kNotEnoughInfo =
    "No pudimos encontrar información suficiente sobre este archivo. Vuelve a analizarlo.";
constexpr std::string_view kAmbiguousDestination =
    "Encontramos más de una carpeta de destino válida para esta categoría. Revisa manualmente "
    "antes de continuar.";
constexpr std::string_view kManagedRootNotActive =
    "VORLEN ya no administra esta carpeta. Agrégala de nuevo y vuelve a analizarla si quieres "
    "organizarla.";

// Plan and apply rejection codes, looked up by rejection_reason_detail; a code absent here yields
// kFallbackDetail. Several codes share one text, e.g. destination_occupied and
// destination_already_exists both give kSameName.
constexpr std::array<Entry, 27> kReasonDetail{{
    {"destination_occupied", kSameName},
    {"destination_already_exists", kSameName},
    {"review_required", kNeedsApproval},
    {"policy_review_without_approval", kNeedsApproval},
    {"no_destination_proposed", "No estamos seguros de dónde debería ir este archivo."},
    {"source_already_at_destination", "Este archivo ya está organizado."},
    {"source_equals_destination", "El archivo ya estaba en su destino."},
    {"filesystem_state_uncertain", kCannotCheck},
    {"destination_observation_failed", kCannotCheck},
    {"policy_block", "VORLEN decidió no mover este archivo por seguridad."},
    {"ambiguous_review_history", kCannotConfirm},
    {"malformed_event_payload", kCannotConfirm},
    {"human_skipped", kSkippedByYou},
    {"review_outcome_is_skip", kSkippedByYou},
    {"destination_parent_missing", "La carpeta de destino no existe todavía."},
    {"destination_unsafe", kUnsafeDestination},
    {"destination_outside_sandbox", kUnsafeDestination},
    {"destination_unsafe_reparse_point", kUnsafeDestination},
    {"source_not_found", "Ya no encontramos este archivo en su ubicación original."},
    {"source_identity_changed", kChanged},
    {"source_hash_mismatch", kChanged},
    {"policy_decision_not_found", kNotEnoughInfo},
    {"proposal_not_found", kNotEnoughInfo},
    {"discovered_file_not_found", kNotEnoughInfo},
    {"managed_root_not_active", kManagedRootNotActive},
    {"structurally_protected", "Esta carpeta está protegida y no se organizará."},
    {"ambiguous_destination_directory", kAmbiguousDestination},
}};

constexpr std::string_view kOriginalOccupied =
    "La ubicación original ya contiene un archivo con ese nombre. No reemplazamos ningún archivo.";
constexpr std::string_view kOriginalUnsafe =
    "No pudimos confirmar que la ubicación original sea segura.";
constexpr std::string_view kOriginalParentMissing = "La carpeta original ya no existe.";
constexpr std::string_view kCannotRestore = "No pudimos restaurar este archivo de forma segura.";

// Undo and restore codes. recovery_rejection_detail checks this table before kReasonDetail. The
// original_* and target_* codes share texts pairwise.
constexpr std::array<Entry, 15> kRecoveryReasonDetail{{
    {"basename_mismatch", "No pudimos confirmar la identidad de este archivo de forma segura."},
    {"current_file_missing",
     "Ya no encontramos el archivo en la carpeta donde VORLEN lo había movido."},
    {"current_file_changed",
     "El archivo cambió desde que VORLEN lo movió. Vuelve a revisarlo antes de deshacer."},
    {"original_path_occupied", kOriginalOccupied},
    {"original_path_outside_sandbox", kOriginalUnsafe},
    {"original_path_unsafe_reparse_point", kOriginalUnsafe},
    {"original_parent_missing", kOriginalParentMissing},
    {"target_path_occupied", kOriginalOccupied},
    {"target_path_outside_sandbox", kOriginalUnsafe},
    {"target_path_unsafe_reparse_point", kOriginalUnsafe},
    {"target_parent_missing", kOriginalParentMissing},
    {"vault_object_not_found", kCannotRestore},
    {"vault_object_corrupted", kCannotRestore},
    {"vault_storage_unsafe", kCannotRestore},
    {"restored_bytes_hash_mismatch", kCannotRestore},
}};

constexpr std::string_view kUnsafeLocation = "No pudimos confirmar que esta ubicación sea segura.";

// Codes for destination folder setup, kept apart from kReasonDetail so the same code can read
// differently here: structurally_protected maps to kUnsafeLocation rather than its own text.
// observation_failed maps explicitly to kFallbackDetail, the same text an unknown code gets.
constexpr std::array<Entry, 6> kDestinationSetupReasonDetail{{
    {"not_currently_required",
     "Esta carpeta ya no hace falta según el estado actual de la carpeta administrada."},
    {"file_at_destination", "Ya existe un archivo con ese nombre."},
    {"unsafe_reparse_point", kUnsafeLocation},
    {"structurally_protected", kUnsafeLocation},
    {"observation_failed", kFallbackDetail},
    {"ambiguous_destination_directory", kAmbiguousDestination},
}};

struct PlanStatusRow {
  std::string_view status;
  std::string_view label;
  Severity severity;
  SuggestedAction action;
};

// Only review_required suggests approve and only conflict suggests review_conflict; every other
// status has no suggested action.
constexpr std::array<PlanStatusRow, 8> kPlanStatus{{
    {"ready", "Listo para organizar", Severity::info, SuggestedAction::none},
    {"review_required", "Necesita tu revisión", Severity::attention, SuggestedAction::approve},
    {"conflict", "No se puede mover todavía", Severity::attention,
     SuggestedAction::review_conflict},
    {"invalid", "No pudimos confirmar su estado", Severity::error, SuggestedAction::none},
    {"blocked", "No se moverá por seguridad", Severity::error, SuggestedAction::none},
    {"skipped", "Omitido", Severity::info, SuggestedAction::none},
    {"no_action", "No necesita cambios", Severity::info, SuggestedAction::none},
    {"protected", "Carpeta protegida", Severity::info, SuggestedAction::none},
}};

struct BatchItemRow {
  BatchApplyItemStatus status;
  std::string_view label;
  Severity severity;
};

// skipped and not_applied share a label but differ in severity.
constexpr std::array<BatchItemRow, 4> kBatchItemStatus{{
    {BatchApplyItemStatus::applied, "Organizado", Severity::info},
    {BatchApplyItemStatus::not_applied, "No se organizó", Severity::attention},
    {BatchApplyItemStatus::skipped, "No se organizó", Severity::info},
    {BatchApplyItemStatus::invalid, "No se pudo confirmar", Severity::error},
}};

struct RecoveryStateRow {
  std::string_view state;
  std::string_view title;
  std::string_view detail;
};

// Keyed by recovery state text; recovery_state_message returns nothing for any state not listed.
constexpr std::array<RecoveryStateRow, 3> kRecoveryStateMessage{{
    {"available", "Puedes deshacer cambios",
     "Algunos archivos organizados en esta operación todavía se pueden deshacer."},
    {"mixed", "Algunos cambios ya se deshicieron",
     "Parte de los archivos organizados en esta operación se deshicieron; otros todavía se "
     "pueden deshacer."},
    {"fully_recovered", "Cambios deshechos",
     "Todos los archivos que se organizaron en esta operación se deshicieron."},
}};

// Linear scan that returns the first matching key's text, or nullopt.
template <std::size_t N>
std::optional<std::string_view> find(const std::array<Entry, N>& table, std::string_view code) {
  for (const auto& [key, text] : table) {
    if (key == code) return text;
  }
  return std::nullopt;
}

const PlanStatusRow* plan_row(std::string_view status) {
  for (const auto& row : kPlanStatus) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

// An unlisted status falls back to kBatchItemStatus[3], the invalid row, so it gets the invalid
// label and error severity.
const BatchItemRow& batch_row(BatchApplyItemStatus status) {
  for (const auto& row : kBatchItemStatus) {
    if (row.status == status) return row;
  }
  return kBatchItemStatus[3];
}

std::string word(std::int64_t count, std::string_view one, std::string_view many) {
  // Singular only for exactly 1; zero and negative counts take the plural.
  return std::string(count == 1 ? one : many);
}

std::string with_sentence(std::string base, std::string_view sentence) {
  return base + " " + std::string(sentence);
}

// Title, severity and action shared by batch and history items.
UserMessage item_frame(BatchApplyItemStatus status, const std::optional<std::string>& code) {
  const BatchItemRow& row = batch_row(status);
  UserMessage message{.title = std::string(row.label), .severity = row.severity};
  if (status == BatchApplyItemStatus::not_applied && code == "source_equals_destination") {
    message.title = std::string(kAlreadyAtDestinationTitle);
  }
  if (is_source_changed_code(code)) {
    message.severity = Severity::error;
    message.suggested_action = SuggestedAction::reanalyze;
  }
  return message;
}

}  // namespace

std::string rejection_reason_detail(const std::optional<std::string>& reason_code) {
  // A missing code gives kFallbackDetail, as does a code absent from the table.
  if (!reason_code) return std::string(kFallbackDetail);
  return std::string(find(kReasonDetail, *reason_code).value_or(kFallbackDetail));
}

// Worked cases: vault_object_corrupted is found in the recovery table; source_not_found is absent
// there and falls through to kReasonDetail; an unknown code ends at kFallbackDetail.
std::string recovery_rejection_detail(const std::optional<std::string>& reason_code) {
  if (!reason_code) return std::string(kFallbackDetail);
  if (auto text = find(kRecoveryReasonDetail, *reason_code)) return std::string(*text);
  return rejection_reason_detail(reason_code);
}

std::string destination_setup_reason_detail(const std::optional<std::string>& reason_code) {
  if (!reason_code) return std::string(kFallbackDetail);
  return std::string(find(kDestinationSetupReasonDetail, *reason_code).value_or(kFallbackDetail));
}

bool reason_code_guarantees_source_unchanged(const std::optional<std::string>& reason_code) {
  // True only when the text parses as a RejectionCode or ApplicationRejectionReason enumerator; a
  // null code or any other text gives false.
  if (!reason_code) return false;
  return enum_from_text<RejectionCode>(*reason_code).has_value() ||
         enum_from_text<ApplicationRejectionReason>(*reason_code).has_value();
}

bool is_source_changed_code(const std::optional<std::string>& reason_code) {
  // Comparing an empty optional with a string yields false, so a null code is never
  // source-changed.
  return reason_code == "source_not_found" || reason_code == "source_hash_mismatch" ||
         reason_code == "source_identity_changed";
}

std::string plan_status_label(std::string_view plan_status) {
  // An unknown status gets kFallbackDetail as its label.
  const PlanStatusRow* row = plan_row(plan_status);
  return std::string(row ? row->label : kFallbackDetail);
}

std::string batch_item_status_label(BatchApplyItemStatus status) {
  return std::string(batch_row(status).label);
}

UserMessage plan_item_message(std::string_view plan_status,
                              const std::optional<std::string>& reason_code) {
  // With a reason code the detail is that code's rejection text; without one it is
  // kPlanReadyDetail whatever the status. An unknown status gets error severity and keeps the
  // default action.
  const PlanStatusRow* row = plan_row(plan_status);
  UserMessage message{.title = plan_status_label(plan_status),
                      .detail = reason_code ? rejection_reason_detail(reason_code)
                                            : std::string(kPlanReadyDetail)};
  if (row) {
    message.severity = row->severity;
    message.suggested_action = row->action;
  } else {
    message.severity = Severity::error;
  }
  return message;
}

UserMessage batch_item_result_message(const BatchApplyItemResult& item,
                                      bool source_unchanged_confirmed) {
  // Applied items return early with the default severity and no action. They name the destination
  // when its path is known.
  if (item.status == BatchApplyItemStatus::applied) {
    return {.title = "Organizado",
            .detail = item.destination_path
                          ? "Se movió a " + display_path(*item.destination_path) + "."
                          : std::string(kBatchItemAppliedDetailFallback)};
  }
  UserMessage message = item_frame(item.status, item.reason_code);
  // Without a reason code the base detail is kFailedMoveDetail. The caller's flag alone decides
  // whether the unchanged or the unconfirmed sentence follows.
  const std::string base = item.reason_code ? rejection_reason_detail(item.reason_code)
                                            : std::string(kFailedMoveDetail);
  message.detail = with_sentence(
      base, source_unchanged_confirmed ? kUnchangedSentence : kUnconfirmedSentence);
  return message;
}

// Unlike batch_item_result_message, the unchanged sentence is appended only when the code itself
// guarantees it, and nothing is appended otherwise. An absent code reads as kFallbackDetail.
UserMessage history_item_message(BatchApplyItemStatus status,
                                 const std::optional<std::string>& reason_code,
                                 const std::optional<Path>& source_path,
                                 const std::optional<Path>& destination_path) {
  if (status == BatchApplyItemStatus::applied) {
    return {.title = "Organizado",
            .detail = source_path && destination_path
                          ? "Se movió de " + display_path(*source_path) + " a " +
                                display_path(*destination_path) + "."
                          : std::string(kBatchItemAppliedDetailFallback)};
  }
  UserMessage message = item_frame(status, reason_code);
  message.detail = rejection_reason_detail(reason_code);
  if (reason_code_guarantees_source_unchanged(reason_code)) {
    message.detail = with_sentence(message.detail, kUnchangedSentence);
  }
  return message;
}

UserMessage batch_summary_counts_message(BatchStatus status, std::int64_t selected,
                                         std::int64_t applied, std::int64_t not_applied) {
  // incomplete is checked before any count, so an interrupted batch gets this message even if
  // every item was applied.
  if (status == BatchStatus::incomplete) {
    return {.title = "Esta operación no terminó por completo.",
            .detail = "Algunos archivos sí pudieron organizarse antes de la interrupción.",
            .severity = Severity::attention};
  }
  if (selected == 0) {
    return {.title = "No se realizó ningún cambio.", .detail = "No se seleccionó ningún archivo."};
  }
  // selected is checked for zero first, so this branch never fires with zero counts. not_applied
  // comes from the caller and is not derived as selected minus applied: selected 5, applied 3,
  // not_applied 2 gives "3 archivos se organizaron. 2 no se pudieron mover."
  if (applied == selected) {
    return {.title = std::to_string(applied) + " archivos se organizaron correctamente.",
            .detail = "Todos los archivos seleccionados se movieron a su carpeta."};
  }
  if (applied == 0) {
    return {.title = "No se realizó ningún cambio.",
            .detail = "Ninguno de los archivos seleccionados se pudo mover.",
            .severity = Severity::attention};
  }
  return {.title = std::to_string(applied) + " archivos se organizaron. " +
                   std::to_string(not_applied) + " no se pudieron mover.",
          .detail = "Revisa los archivos que no se movieron para ver más detalles.",
          .severity = Severity::attention};
}

UserMessage batch_summary_message(const BatchApplyResult& result) {
  return batch_summary_counts_message(result.status, result.summary.selected,
                                      result.summary.applied, result.summary.not_applied);
}

// First row whose state matches; any other state yields nullopt.
std::optional<UserMessage> recovery_state_message(std::string_view recovery_state) {
  for (const auto& row : kRecoveryStateMessage) {
    if (row.state == recovery_state) {
      return UserMessage{.title = std::string(row.title), .detail = std::string(row.detail)};
    }
  }
  return std::nullopt;
}

UserMessage undo_batch_summary_message(const UndoBatchResult& result) {
  const std::int64_t eligible = result.summary.eligible;
  const std::int64_t restored = result.summary.restored;
  const std::int64_t not_restored = result.summary.not_restored;
  // eligible is checked for zero first, so restored == eligible below never matches an empty undo.
  if (eligible == 0) {
    return {.title = "No había cambios para deshacer.",
            .detail = "Ningún archivo de esta operación se puede deshacer en este momento."};
  }
  const std::string restored_part = std::to_string(restored) + " " +
                                    word(restored, "archivo", "archivos") +
                                    " volvieron a su ubicación anterior.";
  if (restored == eligible) {
    return {.title = restored_part, .detail = "VORLEN deshizo esta organización por completo."};
  }
  if (restored == 0) {
    return {.title = "No pudimos deshacer ningún archivo.",
            .detail = "Revisa los detalles de cada archivo para ver qué ocurrió.",
            .severity = Severity::error};
  }
  // Example: eligible 5, restored 2, not_restored 3 gives "2 archivos volvieron a su ubicación
  // anterior. 3 archivos necesitan atención."
  return {.title = restored_part + " " + std::to_string(not_restored) + " " +
                   word(not_restored, "archivo", "archivos") + " " +
                   word(not_restored, "necesita", "necesitan") + " atención.",
          .detail = "Revisa los detalles para ver qué archivos no se pudieron recuperar.",
          .severity = Severity::attention};
}

UserMessage unavailable_history_row_message() {
  return {.title = std::string(kHistoryDetailsUnavailableTitle),
          .detail = std::string(kFallbackDetail),
          .severity = Severity::error};
}

UserMessage managed_root_registration_error_message(const ManagedRootRegistrationError& error) {
  std::string_view detail = kFallbackDetail;
  // The casts are tried in order and the first matching error type decides; any other subclass
  // keeps kFallbackDetail.
  if (dynamic_cast<const DuplicateManagedRootError*>(&error)) {
    detail = "Esta carpeta ya está agregada.";
  } else if (const auto* overlap = dynamic_cast<const OverlappingManagedRootError*>(&error)) {
    // is_inside(path, existing_path) decides the direction: true means the new folder lies inside
    // a registered one, false means it contains one.
    detail = platform::is_inside(overlap->path(), overlap->existing_path())
                 ? "Esta carpeta está dentro de otra carpeta que VORLEN ya organiza."
                 : "Esta carpeta contiene otra carpeta que VORLEN ya organiza.";
  } else if (dynamic_cast<const FilesystemRootManagedRootError*>(&error)) {
    detail = "No puedes agregar una unidad completa. Elige una carpeta específica.";
  } else if (dynamic_cast<const UserProfileManagedRootError*>(&error)) {
    detail =
        "Esta carpeta es demasiado grande para organizar directamente. Elige una carpeta más "
        "específica, como Descargas o Documentos.";
  } else if (dynamic_cast<const SystemDirectoryManagedRootError*>(&error)) {
    detail =
        "Esta ubicación contiene archivos del sistema. Elige una carpeta personal o de datos "
        "para organizarla con VORLEN.";
  } else if (dynamic_cast<const AppDataManagedRootError*>(&error)) {
    detail = "Esta carpeta es utilizada internamente por VORLEN y no se puede organizar.";
  } else if (dynamic_cast<const InvalidManagedRootPathError*>(&error) ||
             dynamic_cast<const ManagedRootReparsePointError*>(&error)) {
    detail = "No pudimos comprobar esta carpeta de forma segura.";
  }
  return {.title = std::string(kRegistrationRefusedTitle),
          .detail = std::string(detail),
          .severity = Severity::error};
}

UserMessage managed_root_unavailable_message(const ManagedRootUnavailable& unavailable) {
  // not_found reuses the managed_root_not_active text through rejection_reason_detail; every other
  // lookup status gets kManagedRootUnavailableNowDetail.
  return {.title = "No pudimos organizar esta carpeta.",
          .detail = unavailable.status == ManagedRootLookupStatus::not_found
                        ? rejection_reason_detail(std::string("managed_root_not_active"))
                        : std::string(kManagedRootUnavailableNowDetail),
          .severity = Severity::error};
}

UserMessage undo_historical_root_unavailable_message() {
  return {.title = "No pudimos deshacer este cambio.",
          .detail = std::string(kUndoHistoricalRootUnavailableDetail),
          .severity = Severity::error};
}

UserMessage restore_historical_root_unavailable_message() {
  return {.title = "No pudimos restaurar este archivo.",
          .detail = std::string(kRestoreHistoricalRootUnavailableDetail),
          .severity = Severity::error};
}

std::optional<UserMessage> protected_trees_summary_message(
    const std::vector<StructuralProtection>& protected_trees) {
  // Only emptiness matters; the number of protected trees is not shown.
  if (protected_trees.empty()) return std::nullopt;
  return UserMessage{.title = "Se encontró un proyecto.",
                     .detail = std::string(kProtectedTreeFoundDetail)};
}

UserMessage missing_destination_folder_message(std::string_view category_label,
                                               std::int64_t affected_count) {
  // The count picks the noun: 1 gives "1 archivo", 3 gives "3 archivos". The message suggests
  // reanalyze.
  return {.title = "Falta una carpeta para organizar estos archivos.",
          .detail = "VORLEN encontró " + std::to_string(affected_count) + " " +
                    word(affected_count, "archivo", "archivos") + " para la carpeta " +
                    std::string(category_label) +
                    ", pero esa carpeta todavía no existe.\n\nPuedes crearla automáticamente "
                    "para continuar.",
          .severity = Severity::attention,
          .suggested_action = SuggestedAction::reanalyze};
}

UserMessage destination_preparation_item_message(std::string_view status,
                                                 const std::optional<std::string>& reason_code) {
  // prepared and already_available keep the default severity.
  if (status == "prepared") return {.title = "Preparada", .detail = "VORLEN creó esta carpeta."};
  if (status == "already_available") {
    return {.title = "Ya estaba disponible", .detail = "Esta carpeta ya existía."};
  }
  // Any other status is a failure. not_currently_required is info; every other code, a null one
  // included, is error.
  return {.title = "No se pudo preparar",
          .detail = destination_setup_reason_detail(reason_code),
          .severity = reason_code == "not_currently_required" ? Severity::info : Severity::error};
}

UserMessage destination_setup_summary_message(const std::vector<std::string>& statuses) {
  // Example: prepared, already_available, failed gives ready 2 of total 3, so "2 de 3 carpetas
  // están listas." with attention. With all ready, the title depends on which kinds occurred. An
  // empty list reaches the already_available == 0 branch with prepared 0.
  const auto total = static_cast<std::int64_t>(statuses.size());
  std::int64_t prepared = 0;
  std::int64_t already_available = 0;
  for (const auto& status : statuses) {
    if (status == "prepared") ++prepared;
    if (status == "already_available") ++already_available;
  }
  const std::int64_t ready = prepared + already_available;
  UserMessage message{.detail = std::string(kDestinationSetupReanalyzeNote),
                      .suggested_action = SuggestedAction::reanalyze};
  if (total - ready > 0) {
    message.title =
        std::to_string(ready) + " de " + std::to_string(total) + " carpetas están listas.";
    message.severity = Severity::attention;
  } else if (already_available == 0) {
    message.title = std::to_string(prepared) + " carpetas preparadas.";
  } else if (prepared == 0) {
    message.title = "Estas carpetas ya estaban listas.";
  } else {
    message.title = "Los destinos están listos.";
  }
  return message;
}

std::optional<std::string> structural_protection_note(std::int64_t protected_count) {
  // Zero or negative counts give no note.
  if (protected_count <= 0) return std::nullopt;
  return std::string(kStructuralProtectionNote);
}

}  // namespace ordwyn::es
