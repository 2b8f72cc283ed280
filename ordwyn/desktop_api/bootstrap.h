// Agent bootstrap: where the agent keeps its state, and the objects that
// serve every command. Runs once, on the main thread, after the handshake
// and before the reader and worker start; nothing in it is caught, so any
// failure ends the start.
#ifndef ORDWYN_DESKTOP_API_BOOTSTRAP_H_
#define ORDWYN_DESKTOP_API_BOOTSTRAP_H_

#include <memory>
#include <optional>
#include <ostream>

#include "ordwyn/persistence/config/app_paths.h"
#include "ordwyn/persistence/database_engine.h"

namespace ordwyn {

// AppPaths of the application-data root the environment names, first match
// winning, an empty variable counting as unset:
// ORDWYN_DESKTOP_APP_DATA_ROOT taken literally; else $APPDATA/Ordwyn; else
// <home>/.ordwyn, home from $HOME or the password database. Throws
// std::invalid_argument for a relative root, std::runtime_error when no
// home folder can be found.
AppPaths default_agent_app_paths();

// Guards and upgrades the schema of the database of `paths` to the newest
// shipped revision (migrations.ini found beside the running program, else
// in the source checkout). Writes one INFO line per applied revision to
// `log` (none when null). Throws MigrationError, SchemaVersionMismatchError
// (database untouched) or DatabaseUnavailableError.
void upgrade_schema_to_head(const AppPaths& paths, std::ostream* log);

// Creates the root folder (with its parents) and the database file, proves a
// connection, then guards and upgrades the schema. The caller owns the
// engine and disposes of it when the agent ends.
EngineAndSessionFactory open_agent_database(const AppPaths& paths, std::ostream* log);

}  // namespace ordwyn

#endif  // ORDWYN_DESKTOP_API_BOOTSTRAP_H_
