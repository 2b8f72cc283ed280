/*
 * Checks the Spanish composers with GoogleTest cases: the detail lookups and their fallback, which
 * codes promise an untouched source file, plan, batch-item and history messages, the batch, undo
 * and destination-setup summaries, the registration and unavailability messages, and the
 * display-text repair of ill-formed bytes. Most cases compare whole texts, so editing a Spanish
 * string in a composer means editing the expected text here as well. Codes are passed as optional
 * strings because the composers' tables are keyed by the code's text, whatever enumeration the
 * code comes from.
 */
#include "ordwyn/presentation/es.h"

#include <gtest/gtest.h>

namespace ordwyn::es {
namespace {

using Code = std::optional<std::string>;

// Each row holds a code and the text both lookups must give for it. An absent code, a code neither
// table knows ("already_reviewed") and a raw error message all get the fallback. A shared code
// gives the same text from both lookups. "basename_mismatch" and "current_file_missing" have texts
// only in the recovery table, so rejection_reason_detail falls back for them.
TEST(SpanishDetails, LookupsAreTotalAndShareOneTextSpace) {
  struct Case {
    Code code;
    std::string rejection;
    std::string recovery;
  };
  // Built once so that every fallback row compares against the header's constant rather than a
  // copy of its wording.
  const std::string fallback(kFallbackDetail);
  const std::vector<Case> cases = {
      {std::nullopt, fallback, fallback},
      {"already_reviewed", fallback, fallback},
      {"destination_already_exists",
       "Ya existe un archivo con ese nombre en la carpeta de destino.",
       "Ya existe un archivo con ese nombre en la carpeta de destino."},
      {"basename_mismatch", fallback,
       "No pudimos confirmar la identidad de este archivo de forma segura."},
      {"current_file_missing", fallback,
       "Ya no encontramos el archivo en la carpeta donde VORLEN lo había movido."},
      {"ambiguous_destination_directory",
       "Encontramos más de una carpeta de destino válida para esta categoría. Revisa "
       "manualmente antes de continuar.",
       "Encontramos más de una carpeta de destino válida para esta categoría. Revisa "
       "manualmente antes de continuar."},
      {"rename failed: [Errno 13] Permission denied", fallback, fallback},
  };
  for (const auto& c : cases) {
    // The streamed code (or "<absent>") names the failing row in the test output, since the loop
    // runs every row under one test.
    EXPECT_EQ(rejection_reason_detail(c.code), c.rejection) << c.code.value_or("<absent>");
    EXPECT_EQ(recovery_rejection_detail(c.code), c.recovery) << c.code.value_or("<absent>");
  }
  // The setup lookup has a separate table. "observation_failed" has no entry there, and
  // "file_at_destination" gets its own shorter sentence rather than the rejection table's sentence
  // about the destination folder.
  EXPECT_EQ(destination_setup_reason_detail(Code("observation_failed")), fallback);
  EXPECT_EQ(destination_setup_reason_detail(Code("file_at_destination")),
            "Ya existe un archivo con ese nombre.");
}

// Codes from refusals made before any disk change answer true. A recovery code, a raw error
// message and an absent code answer false, so only a known refusal can promise that the original
// was left alone.
TEST(SpanishDetails, OnlyPreCommitCodesGuaranteeAnUntouchedFile) {
  EXPECT_TRUE(reason_code_guarantees_source_unchanged(Code("source_hash_mismatch")));
  EXPECT_TRUE(reason_code_guarantees_source_unchanged(Code("ambiguous_destination_directory")));
  EXPECT_FALSE(reason_code_guarantees_source_unchanged(Code("current_file_missing")));
  EXPECT_FALSE(reason_code_guarantees_source_unchanged(Code("rename failed")));
  EXPECT_FALSE(reason_code_guarantees_source_unchanged(std::nullopt));
}

// A ready item needs no code and gets the info severity with no action. A review_required item
// gets attention and suggests approval.
TEST(PlanItemMessage, ReadyAndReview) {
  EXPECT_EQ(plan_item_message("ready", std::nullopt),
            (UserMessage{"Listo para organizar", "Este archivo está listo para organizarse.",
                         Severity::info, SuggestedAction::none}));
  EXPECT_EQ(plan_item_message("review_required", Code("review_required")),
            (UserMessage{"Necesita tu revisión",
                         "Necesitamos tu aprobación antes de mover este archivo.",
                         Severity::attention, SuggestedAction::approve}));
}

// At apply time the trailing sentence comes from the `source_unchanged_confirmed` flag. In history
// it comes from the code: a pre-commit code adds the unchanged sentence, and any other code gets
// only the fallback detail. For example, "source_hash_mismatch" ends with the unconfirmed sentence
// when the flag is false, but with the unchanged sentence in history.
TEST(BatchItemMessages, ApplyTimeAndHistoryRules) {
  BatchApplyItemResult same{.status = BatchApplyItemStatus::not_applied,
                            .reason_code = "source_equals_destination"};
  EXPECT_EQ(batch_item_result_message(same, true),
            (UserMessage{"No fue necesario moverlo",
                         "El archivo ya estaba en su destino. Tu archivo original no se modificó.",
                         Severity::attention, SuggestedAction::none}));

  BatchApplyItemResult changed{.status = BatchApplyItemStatus::not_applied,
                               .reason_code = "source_hash_mismatch"};
  const UserMessage at_apply = batch_item_result_message(changed, false);
  EXPECT_EQ(at_apply.severity, Severity::error);
  EXPECT_EQ(at_apply.suggested_action, SuggestedAction::reanalyze);
  EXPECT_EQ(at_apply.detail,
            "El archivo cambió desde la última revisión. Vuelve a analizarlo antes de moverlo. "
            "No pudimos confirmar el estado final del archivo.");
  const UserMessage in_history = history_item_message(
      BatchApplyItemStatus::not_applied, Code("source_hash_mismatch"), std::nullopt, std::nullopt);
  EXPECT_EQ(in_history.title, "No se organizó");
  EXPECT_EQ(in_history.severity, Severity::error);
  EXPECT_EQ(in_history.suggested_action, SuggestedAction::reanalyze);
  EXPECT_EQ(in_history.detail,
            "El archivo cambió desde la última revisión. Vuelve a analizarlo antes de moverlo. "
            "Tu archivo original no se modificó.");

  // No reason code and no confirmation give the failed-move detail followed by the unconfirmed
  // sentence.
  BatchApplyItemResult failed{.status = BatchApplyItemStatus::not_applied};
  EXPECT_EQ(batch_item_result_message(failed, false).detail,
            "No pudimos completar el movimiento. No pudimos confirmar el estado final del "
            "archivo.");
  const UserMessage failed_history = history_item_message(
      BatchApplyItemStatus::not_applied, Code("rename failed: EXDEV"), std::nullopt, std::nullopt);
  EXPECT_EQ(failed_history.title, "No se organizó");
  EXPECT_EQ(failed_history.detail, std::string(kFallbackDetail));

  // The destination path contains an ill-formed byte, and the expected detail shows it replaced,
  // so applied details pass the path through display text.
  BatchApplyItemResult applied{.status = BatchApplyItemStatus::applied,
                               .destination_path = Path("/srv/r/Documentos/a\xff.txt")};
  EXPECT_EQ(batch_item_result_message(applied, true).detail,
            "Se movió a /srv/r/Documentos/a\xEF\xBF\xBD.txt.");
  // A history item with both paths names the origin and the destination in one sentence.
  EXPECT_EQ(history_item_message(BatchApplyItemStatus::applied, std::nullopt, Path("/a/x"),
                                 Path("/a/D/x"))
                .detail,
            "Se movió de /a/x a /a/D/x.");
}

// Every row uses the completed status, so only the counts choose the title and severity. Applied
// equal to selected (1 of 1) is info. Applied below selected is attention, even when not_applied
// is 0 (3, 2, 0). Zero selected is info, while two selected with none applied gives the same "no
// change" title at attention.
TEST(Summaries, BatchCountsTable) {
  struct Case {
    std::int64_t selected, applied, not_applied;
    std::string title;
    Severity severity;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, "No se realizó ningún cambio.", Severity::info},
      {1, 1, 0, "1 archivos se organizaron correctamente.", Severity::info},
      {3, 2, 1, "2 archivos se organizaron. 1 no se pudieron mover.", Severity::attention},
      {3, 2, 0, "2 archivos se organizaron. 0 no se pudieron mover.", Severity::attention},
      {2, 0, 2, "No se realizó ningún cambio.", Severity::attention},
  };
  for (const auto& c : cases) {
    const UserMessage m =
        batch_summary_counts_message(BatchStatus::completed, c.selected, c.applied, c.not_applied);
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.severity, c.severity);
  }
  // The incomplete status takes precedence over the counts: three selected with one applied still
  // gets the did-not-finish title.
  EXPECT_EQ(batch_summary_counts_message(BatchStatus::incomplete, 3, 1, 0).title,
            "Esta operación no terminó por completo.");
}

TEST(Summaries, UndoBatchPluralForms) {
  // Builds a result from only the summary's eligible, restored and not_restored counts, leaving
  // every other field at its default.
  auto title = [](std::int64_t eligible, std::int64_t restored, std::int64_t not_restored) {
    UndoBatchResult result{.summary = {eligible, restored, not_restored}};
    return undo_batch_summary_message(result).title;
  };
  // No eligible items gives the nothing-to-undo title. Eligible items with none restored (2, 0, 2)
  // give the could-not-undo title. Otherwise the title states the restored count, followed by the
  // not-restored count only when that count is above zero, with singular and plural forms chosen
  // by 1 versus more.
  EXPECT_EQ(title(0, 0, 0), "No había cambios para deshacer.");
  EXPECT_EQ(title(1, 1, 0), "1 archivo volvieron a su ubicación anterior.");
  EXPECT_EQ(title(3, 2, 1),
            "2 archivos volvieron a su ubicación anterior. 1 archivo necesita atención.");
  EXPECT_EQ(title(4, 1, 3),
            "1 archivo volvieron a su ubicación anterior. 3 archivos necesitan atención.");
  EXPECT_EQ(title(2, 0, 2), "No pudimos deshacer ningún archivo.");
}

// Statuses all "prepared" give a count of prepared folders, and an empty list takes that branch
// too ("0 carpetas preparadas"). A mix of prepared and already available reads as ready, and only
// already available reads as already ready. Any "not_prepared" gives "k de n" with attention and a
// reanalyze suggestion. The item message's severity depends on the code: "not_currently_required"
// is info and "file_at_destination" is error.
TEST(Summaries, DestinationSetup) {
  using V = std::vector<std::string>;
  EXPECT_EQ(destination_setup_summary_message(V{"prepared", "prepared"}).title,
            "2 carpetas preparadas.");
  EXPECT_EQ(destination_setup_summary_message(V{"prepared", "already_available"}).title,
            "Los destinos están listos.");
  const UserMessage partial = destination_setup_summary_message(V{"prepared", "not_prepared"});
  EXPECT_EQ(partial.title, "1 de 2 carpetas están listas.");
  EXPECT_EQ(partial.severity, Severity::attention);
  EXPECT_EQ(partial.suggested_action, SuggestedAction::reanalyze);
  EXPECT_EQ(destination_setup_summary_message(V{}).title, "0 carpetas preparadas.");
  EXPECT_EQ(destination_setup_summary_message(V{"already_available"}).title,
            "Estas carpetas ya estaban listas.");
  EXPECT_EQ(destination_preparation_item_message("not_prepared", Code("not_currently_required"))
                .severity,
            Severity::info);
  EXPECT_EQ(destination_preparation_item_message("not_prepared", Code("file_at_destination"))
                .severity,
            Severity::error);
}

// The overlap detail depends on which path is the ancestor. When the first path contains the
// third, the text says the folder contains a managed one. In the reverse case it says the folder
// lies inside one. The base registration error, with no subclass, gets the fallback detail.
TEST(Messages, MissingFolderAndRegistration) {
  EXPECT_EQ(missing_destination_folder_message("Imágenes", 1).detail,
            "VORLEN encontró 1 archivo para la carpeta Imágenes, pero esa carpeta todavía no "
            "existe.\n\nPuedes crearla automáticamente para continuar.");
  // A fresh random id; none of the expected texts depend on its value.
  const Uuid id = Uuid::new_v4();
  EXPECT_EQ(managed_root_registration_error_message(
                OverlappingManagedRootError("/srv/a", id, "/srv/a/b"))
                .detail,
            "Esta carpeta contiene otra carpeta que VORLEN ya organiza.");
  EXPECT_EQ(managed_root_registration_error_message(
                OverlappingManagedRootError("/srv/a/b", id, "/srv/a"))
                .detail,
            "Esta carpeta está dentro de otra carpeta que VORLEN ya organiza.");
  // /etc and /usr are this platform's system folders, not Windows ones.
  EXPECT_EQ(managed_root_registration_error_message(SystemDirectoryManagedRootError("/etc", "x"))
                .detail,
            "Esta ubicación contiene archivos del sistema. Elige una carpeta personal o de datos "
            "para organizarla con VORLEN.");
  EXPECT_EQ(managed_root_registration_error_message(ManagedRootRegistrationError("/x", "y"))
                .detail,
            std::string(kFallbackDetail));
  EXPECT_EQ(managed_root_unavailable_message(
                {.managed_root_id = id, .status = ManagedRootLookupStatus::unavailable})
                .detail,
            "No encontramos esta carpeta en este momento.");
  // Zero protected items give no note, and an empty protected-tree list gives no message, so
  // callers write null for both.
  EXPECT_FALSE(structural_protection_note(0).has_value());
  EXPECT_FALSE(protected_trees_summary_message({}).has_value());
}

// Well-formed multi-byte text passes through unchanged. The trailing cases check how many
// replacement marks each ill-formed input produces: one for a truncated sequence and three for the
// surrogate encoding.
TEST(DisplayText, ReplacesOnlyIllFormedBytes) {
  EXPECT_EQ(display_text("Imágenes/😀"), "Imágenes/😀");
  EXPECT_EQ(display_text("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(display_text("\xE2\x82"), "\xEF\xBF\xBD");          // truncated sequence: one mark
  EXPECT_EQ(display_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

}  // namespace
}  // namespace ordwyn::es
