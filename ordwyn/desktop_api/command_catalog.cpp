/*
 * Locates, reads and checks the command catalogue. load_command_catalog reads the file's bytes
 * whole and hands them to parse_command_catalog. The parser refuses the text at the first fault it
 * meets; otherwise it fills the entries in file order and then derives the name set and the lookup
 * map from them. load then puts the file path in front of any parse error.
 */
#include "ordwyn/desktop_api/command_catalog.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "ordwyn/domain/json.h"

namespace ordwyn {

Path default_command_catalog_path(const Path& program_dir) {
  // Passed so that is_regular_file reports an error as "not there" instead of throwing, which lets
  // the next place be tried.
  std::error_code ignored;
  Path beside = program_dir / kCommandCatalogFilename;
  if (std::filesystem::is_regular_file(beside, ignored)) return beside;
  // The fallback is the source directory compiled in as ORDWYN_DESKTOP_API_SOURCE_DIR.
  Path source = Path(ORDWYN_DESKTOP_API_SOURCE_DIR) / kCommandCatalogFilename;
  if (std::filesystem::is_regular_file(source, ignored)) return source;
  throw CommandCatalogError("command catalogue " + std::string(kCommandCatalogFilename) +
                            " not found beside the program (" + program_dir.native() +
                            ") nor in the source tree");
}

CommandCatalog parse_command_catalog(std::string_view text) {
  // Checked before parsing, so a bad byte gets its own message rather than a JSON one.
  if (!is_valid_utf8(text)) throw CommandCatalogError("command catalogue is not valid UTF-8");
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text.begin(), text.end());
  } catch (const std::exception& error) {
    throw CommandCatalogError(std::string("command catalogue is not JSON: ") + error.what());
  }
  if (!document.is_object()) throw CommandCatalogError("command catalogue must be a JSON object");
  auto commands = document.find("commands");
  if (commands == document.end() || !commands->is_array()) {
    throw CommandCatalogError("command catalogue needs a \"commands\" array");
  }
  CommandCatalog catalog;
  std::size_t index = 0;
  for (const auto& element : *commands) {
    // The post-increment numbers entries from zero, so the first is "commands[0]".
    const std::string where = "commands[" + std::to_string(index++) + "]";
    if (!element.is_object()) throw CommandCatalogError(where + " must be an object");
    auto name = element.find("name");
    auto safety = element.find("retry_safety");
    if (name == element.end()) throw CommandCatalogError(where + " has no \"name\"");
    if (safety == element.end()) throw CommandCatalogError(where + " has no \"retry_safety\"");
    if (!name->is_string()) throw CommandCatalogError(where + ".name must be text");
    // A non-text retry_safety and an unknown text both end as nullopt, and both get the one error
    // below.
    auto parsed = safety->is_string() ? enum_from_text<RetrySafety>(safety->get_ref<const std::string&>())
                                      : std::nullopt;
    if (!parsed) {
      throw CommandCatalogError(where + ".retry_safety must be \"safe_retry\" or \"unknown_on_disconnect\", got " +
                                safety->dump(-1, ' ', true));
    }
    catalog.entries.push_back(CommandCatalogEntry{name->get<std::string>(), *parsed});
  }
  // In this second pass, names collapses duplicates and operator[] lets the last entry's safety
  // overwrite earlier ones, while entries keeps every row.
  for (const auto& entry : catalog.entries) {
    catalog.names.insert(entry.name);
    catalog.retry_safety_by_command[entry.name] = entry.retry_safety;
  }
  return catalog;
}

CommandCatalog load_command_catalog(const Path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CommandCatalogError("cannot read command catalogue " + file.native());
  std::ostringstream text;
  text << in.rdbuf();
  // bad() marks a read failure. Reaching the end of an empty file does not set it, so an empty
  // file goes on to parsing, which refuses it as not JSON.
  if (in.bad()) throw CommandCatalogError("cannot read command catalogue " + file.native());
  try {
    return parse_command_catalog(text.str());
  } catch (const CommandCatalogError& error) {
    throw CommandCatalogError(file.native() + ": " + error.what());
  }
}

}  // namespace ordwyn
