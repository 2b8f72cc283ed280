// One diagnostic line on standard error.
//
// For facts that are not part of any result but must not go unnoticed (a
// flush that failed after a change that did happen). Standard output is
// never touched: it carries the agent's protocol frames.
#ifndef ORDWYN_PLATFORM_DIAGNOSTICS_H_
#define ORDWYN_PLATFORM_DIAGNOSTICS_H_

#include <string_view>

namespace ordwyn::platform {

// Writes `line` and a newline to standard error in one write, so lines of
// concurrent writers do not interleave. Never throws; a failed write is
// dropped.
void report_diagnostic(std::string_view line) noexcept;

}  // namespace ordwyn::platform

#endif  // ORDWYN_PLATFORM_DIAGNOSTICS_H_
