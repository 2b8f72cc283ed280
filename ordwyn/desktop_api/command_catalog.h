// The command catalogue "commands.json": which commands may be sent again
// after a lost connection.
//
// The file is one JSON object with a member "commands", an array of objects
// each with "name" (text) and "retry_safety" ("safe_retry" or
// "unknown_on_disconnect"); other members at either level are ignored. The
// agent reads it once, before its handshake; any fault stops the start.
// The dispatcher does not consult it.
#ifndef ORDWYN_DESKTOP_API_COMMAND_CATALOG_H_
#define ORDWYN_DESKTOP_API_COMMAND_CATALOG_H_

#include <array>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ordwyn/domain/enum_text.h"
#include "ordwyn/domain/validators.h"

namespace ordwyn {

inline constexpr const char* kCommandCatalogFilename = "commands.json";

enum class RetrySafety { safe_retry, unknown_on_disconnect };

template <>
struct EnumText<RetrySafety> {
  static constexpr std::string_view name = "RetrySafety";
  static constexpr std::array<std::string_view, 2> values{"safe_retry", "unknown_on_disconnect"};
};

struct CommandCatalogEntry {
  std::string name;
  RetrySafety retry_safety;
  bool operator==(const CommandCatalogEntry&) const = default;
};

// The loaded catalogue: entries in file order, their names, and the retry
// safety by name (a later entry with the same name replacing an earlier).
struct CommandCatalog {
  std::vector<CommandCatalogEntry> entries;
  std::set<std::string> names;
  std::map<std::string, RetrySafety> retry_safety_by_command;
};

class CommandCatalogError : public std::runtime_error {
 public:
  explicit CommandCatalogError(const std::string& message) : std::runtime_error(message) {}
};

// Where the catalogue is looked for: beside the running program (the
// installed agent and every built binary), else in the source checkout this
// code was built from. Throws CommandCatalogError when neither exists.
Path default_command_catalog_path(const Path& program_dir);

// Parses catalogue text. Throws CommandCatalogError naming the fault.
CommandCatalog parse_command_catalog(std::string_view text);
// Reads and parses the file. Throws CommandCatalogError.
CommandCatalog load_command_catalog(const Path& file);

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_COMMAND_CATALOG_H_
