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

AgentServices::AgentServices(AppPaths app_paths, EngineAndSessionFactory database)
    : app_paths_(std::move(app_paths)),
      database_(std::move(database)),
      store_(std::make_unique<OrdwynStore>(database_.session_factory)),
      service_(std::make_unique<OrdwynApplicationService>(app_paths_, *store_)) {}

std::unique_ptr<AgentServices> build_application_service(std::optional<AppPaths> app_paths, std::ostream* log) {
  AppPaths paths = app_paths ? std::move(*app_paths) : default_agent_app_paths();
  EngineAndSessionFactory database = open_agent_database(paths, log);
  return std::make_unique<AgentServices>(std::move(paths), std::move(database));
}

}  // namespace ordwyn
