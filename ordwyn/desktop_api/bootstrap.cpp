#include "ordwyn/desktop_api/bootstrap.h"

#include "ordwyn/persistence/schema_migrations.h"

namespace ordwyn {

AppPaths default_agent_app_paths() { return default_app_paths(); }

void upgrade_schema_to_head(const AppPaths& paths, std::ostream* log) {
  guard_and_upgrade_to_head(default_migration_config_path(running_program_dir()), paths.database_path(), log);
}

EngineAndSessionFactory open_agent_database(const AppPaths& paths, std::ostream* log) {
  EngineAndSessionFactory opened = create_engine_and_session_factory(paths);
  upgrade_schema_to_head(paths, log);
  return opened;
}

}  // namespace ordwyn
