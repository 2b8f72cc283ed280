/*
 * Builds the unknown-command message around the quoted name and keeps the bare name for command().
 */
#include "ordwyn/desktop_api/dispatch_outcome.h"

#include "ordwyn/domain/validators.h"

namespace ordwyn {

UnknownCommandError::UnknownCommandError(std::string command)
    : DesktopApiError("unknown command: " + repr_text(command)), command_(std::move(command)) {}

}  // namespace ordwyn
