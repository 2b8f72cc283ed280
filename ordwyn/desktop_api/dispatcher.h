// The command table and the dispatcher.
//
// HANDLERS is the closed table of the 16 command names. Each entry parses
// the request's params with its model (params.h), calls exactly one method
// of OrdwynApplicationService and maps the result to its result view; a
// name outside the table never reaches the service.
//
// dispatch() outcomes:
//   name not in HANDLERS            throws UnknownCommandError (before the
//                                   params are looked at)
//   params refused by the model     "invalid_params" / "invalid_params",
//                                   the model's report; service not called
//   a registration refusal          "product_rejection" / the error's class
//                                   name / the Spanish registration detail
//   DuplicatePolicyDecisionIdError, "product_rejection" / the class name /
//   EmptyBatchSelectionError,       GENERIC_INPUT_REJECTION_DETAIL
//   MixedManagedRootsError
//   any other failure               passes to the caller (internal error)
//   otherwise                       ok, with the result view
// "apply.item", "recovery.undo_transaction" and "recovery.restore_capture"
// answer a TerminalPersistenceError with the view of the result it carries:
// the change was made and is reported as made.
#ifndef ORDWYN_DESKTOP_API_DISPATCHER_H_
#define ORDWYN_DESKTOP_API_DISPATCHER_H_

#include <array>
#include <string_view>

#include "ordwyn/application/ordwyn_application_service.h"
#include "ordwyn/desktop_api/agent_server.h"
#include "ordwyn/desktop_api/dispatch_outcome.h"
#include "ordwyn/desktop_api/request_line.h"

namespace ordwyn {

inline constexpr std::string_view GENERIC_INPUT_REJECTION_DETAIL =
    "No pudimos completar esta acción de forma segura. No se realizó ningún cambio en este "
    "archivo.";

// One row of the table: validates the params with the command's model, then
// runs the command's handler, which answers with the wire text of its result
// view. Throws ParamsValidationError for bad params.
using CommandHandler = WireText (*)(OrdwynApplicationService& service, const RequestJson& params,
                                    const ProgressCallback* progress);

struct HandlerEntry {
  std::string_view command;
  std::string_view params_model;
  CommandHandler handler;
};

extern const std::array<HandlerEntry, 16> HANDLERS;

// The table's entry for `command`, or null.
const HandlerEntry* find_handler(std::string_view command);

DispatchOutcome dispatch(std::string_view command, const RequestJson& params,
                         OrdwynApplicationService& service, const ProgressCallback* progress);

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_DISPATCHER_H_
