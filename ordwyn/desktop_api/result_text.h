// Result texts: the wire text of the result views whose items can run to
// the hundreds of thousands, written one item at a time (wire_text.h), so
// an answer never holds the view as one JSON tree. The text is byte for
// byte that of the view the presentation builds whole (same members, order
// and texts).
//
// Each takes its record by value (callers move it in) and is deferred: the
// text is made from the record as it is written to the output, so the
// record and its whole text are never held at once.
#ifndef ORDWYN_DESKTOP_API_RESULT_TEXT_H_
#define ORDWYN_DESKTOP_API_RESULT_TEXT_H_

#include "ordwyn/desktop_api/wire_text.h"
#include "ordwyn/presentation/result_views.h"

namespace ordwyn {

// The text of analysis_result_view(result).
WireText analysis_result_text(AnalyzedScanResult result);

// The text of plan_view(plan).
WireText plan_text(OrganizationPlan plan);

// The text of batch_apply_result_view(result).
WireText batch_apply_result_text(BatchApplyResult result);

// The text of batch_history_entry_view(entry).
WireText batch_history_entry_text(BatchHistoryEntry entry);

// The text of undo_batch_result_view(result).
WireText undo_batch_result_text(UndoBatchResult result);

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_RESULT_TEXT_H_
