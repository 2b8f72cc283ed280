// The shell's closed table of agent commands and whether each may change
// files or records (an interrupted run of such a command may have taken
// effect). A name matches only byte for byte.
#ifndef ORDWYN_DESKTOP_SIDECAR_SIDECAR_COMMAND_H_
#define ORDWYN_DESKTOP_SIDECAR_SIDECAR_COMMAND_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ordwyn::desktop {

struct SidecarCommand {
  std::string_view name;
  bool is_mutation;
};

inline constexpr std::array<SidecarCommand, 16> kSidecarCommands = {{
    {"managed_roots.add", true},
    {"managed_roots.remove", true},
    {"managed_roots.list", false},
    {"analysis.run", false},
    {"analysis.reanalyze_file", false},
    {"plan.create", false},
    {"review.approve", true},
    {"review.skip", true},
    {"apply.item", true},
    {"apply.items", true},
    {"history.get_batch", false},
    {"history.list_recent", false},
    {"recovery.undo_transaction", true},
    {"recovery.undo_batch", true},
    {"recovery.restore_capture", true},
    {"destination_setup.prepare", true},
}};

// The table index of `command`, or nullopt.
inline std::optional<std::uint8_t> command_index(std::string_view command) {
  for (std::size_t i = 0; i < kSidecarCommands.size(); ++i) {
    if (kSidecarCommands[i].name == command) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_SIDECAR_SIDECAR_COMMAND_H_
