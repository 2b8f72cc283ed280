// Spanish texts of the messages the agent composes, and the composers that
// choose among them. Not every Spanish text the agent sends is here: the
// titles of the refusals a single view reports (analysing, moving or
// organising a file, recording a decision, ceasing to organise a folder,
// undoing, restoring) and the file-category labels are written in
// result_views.cpp beside their views; the destination folders' names,
// which also label their categories, in destination_names.h; and the busy,
// internal-error and rejected-input details of error frames in
// protocol_frames.h and dispatcher.h.
//
// Composers are pure: they never touch the disk or the store, never throw
// for a code without a text (the generic fallback answers it) and never
// feed back into a decision. Tables are keyed by the code's text, since
// reason codes of several enumerations share one text space.
#ifndef ORDWYN_PRESENTATION_ES_H_
#define ORDWYN_PRESENTATION_ES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordwyn/application/errors.h"
#include "ordwyn/application/results.h"
#include "ordwyn/presentation/display_text.h"
#include "ordwyn/presentation/messages.h"
#include "ordwyn/structural_safety/structural_protection.h"

namespace ordwyn::es {

inline constexpr std::string_view kFallbackDetail =
    "No pudimos completar esta acción de forma segura.";
inline constexpr std::string_view kAlreadyAtDestinationTitle = "No fue necesario moverlo";
inline constexpr std::string_view kUnchangedSentence = "Tu archivo original no se modificó.";
inline constexpr std::string_view kUnconfirmedSentence =
    "No pudimos confirmar el estado final del archivo.";
inline constexpr std::string_view kPlanReadyDetail = "Este archivo está listo para organizarse.";
inline constexpr std::string_view kBatchItemAppliedDetailFallback =
    "Este archivo se organizó correctamente.";
inline constexpr std::string_view kFailedMoveDetail = "No pudimos completar el movimiento.";
inline constexpr std::string_view kManagedRootUnavailableNowDetail =
    "No encontramos esta carpeta en este momento.";
inline constexpr std::string_view kUndoHistoricalRootUnavailableDetail =
    "No pudimos deshacer este cambio porque ya no encontramos la carpeta original.";
inline constexpr std::string_view kRestoreHistoricalRootUnavailableDetail =
    "No pudimos restaurar este archivo porque ya no encontramos la carpeta original.";
inline constexpr std::string_view kProtectedTreeFoundDetail =
    "VORLEN dejó esta carpeta intacta porque parece formar parte de un proyecto.";
inline constexpr std::string_view kStructuralProtectionNote =
    "Algunos archivos no se organizaron para evitar modificar la estructura de un proyecto.";
inline constexpr std::string_view kDestinationSetupReanalyzeNote =
    "VORLEN debe volver a comprobar la carpeta antes de organizar.";
inline constexpr std::string_view kRegistrationRefusedTitle = "No se pudo agregar esta carpeta.";
// A history entry, or a whole operation's details, that cannot be shown.
inline constexpr std::string_view kHistoryDetailsUnavailableTitle =
    "No pudimos mostrar los detalles de esta operación.";

// Detail lookups. An absent code, or one without an entry, gives the
// fallback.
std::string rejection_reason_detail(const std::optional<std::string>& reason_code);
// Recovery codes first; any other code goes to rejection_reason_detail.
std::string recovery_rejection_detail(const std::optional<std::string>& reason_code);
// Destination-setup codes; the fallback for any other.
std::string destination_setup_reason_detail(const std::optional<std::string>& reason_code);
// True only for a present code refused before anything on disk changed
// (every move RejectionCode and every ApplicationRejectionReason).
bool reason_code_guarantees_source_unchanged(const std::optional<std::string>& reason_code);
// "source_not_found", "source_hash_mismatch", "source_identity_changed".
bool is_source_changed_code(const std::optional<std::string>& reason_code);

// Labels by status text; an unknown status gives the fallback.
std::string plan_status_label(std::string_view plan_status);
std::string batch_item_status_label(BatchApplyItemStatus status);

// A plan item from its status text and reason code.
UserMessage plan_item_message(std::string_view plan_status,
                              const std::optional<std::string>& reason_code);

// A batch result item; `source_unchanged_confirmed` is the apply-time fact.
UserMessage batch_item_result_message(const BatchApplyItemResult& item,
                                      bool source_unchanged_confirmed);
// A history item from its rebuilt status, reason code and paths.
UserMessage history_item_message(BatchApplyItemStatus status,
                                 const std::optional<std::string>& reason_code,
                                 const std::optional<Path>& source_path,
                                 const std::optional<Path>& destination_path);

// Summaries of a batch, from its status and counts (skipped and invalid
// items are not mentioned).
UserMessage batch_summary_counts_message(BatchStatus status, std::int64_t selected,
                                         std::int64_t applied, std::int64_t not_applied);
UserMessage batch_summary_message(const BatchApplyResult& result);
// The recovery line of a history entry by its recovery-state text; nothing
// for "none" (or any state without a message).
std::optional<UserMessage> recovery_state_message(std::string_view recovery_state);
UserMessage undo_batch_summary_message(const UndoBatchResult& result);
UserMessage unavailable_history_row_message();

UserMessage managed_root_registration_error_message(const ManagedRootRegistrationError& error);
UserMessage managed_root_unavailable_message(const ManagedRootUnavailable& unavailable);
UserMessage undo_historical_root_unavailable_message();
UserMessage restore_historical_root_unavailable_message();
std::optional<UserMessage> protected_trees_summary_message(
    const std::vector<StructuralProtection>& protected_trees);
UserMessage missing_destination_folder_message(std::string_view category_label,
                                               std::int64_t affected_count);

// One destination-preparation outcome by its status text ("prepared",
// "already_available", "not_prepared") and reason code.
UserMessage destination_preparation_item_message(std::string_view status,
                                                 const std::optional<std::string>& reason_code);
// A setup's summary from its outcomes' status texts.
UserMessage destination_setup_summary_message(const std::vector<std::string>& statuses);
std::optional<std::string> structural_protection_note(std::int64_t protected_count);

}  // namespace ordwyn::es

#endif  // ORDWYN_PRESENTATION_ES_H_
