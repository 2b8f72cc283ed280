// vorlen-sidecar: the agent program. Takes no arguments; speaks
// newline-delimited JSON on standard input and output (agent_server.h).
//
// Start-up order: catalogue (a fault: no handshake, exit 2); handshake,
// written raw; the frame writer on a duplicate of the real standard output;
// standard output pointed at standard error, so nothing else can reach the
// protocol stream; bootstrap (a fault: exit 1 after the handshake, no
// frame); then serve until the input ends and the queue is drained.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "ordwyn/desktop_api/agent_log.h"
#include "ordwyn/desktop_api/agent_server.h"
#include "ordwyn/desktop_api/bootstrap.h"
#include "ordwyn/desktop_api/command_catalog.h"
#include "ordwyn/desktop_api/dispatcher.h"
#include "ordwyn/desktop_api/protocol_frames.h"
#include "ordwyn/desktop_api/protocol_writer.h"
#include "ordwyn/persistence/schema_migrations.h"
#include "ordwyn/platform/memory.h"

int main() {
  using namespace ordwyn;
  // A closed standard output must end the agent through the write error
  // (status 1), not through a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // A command over a whole folder grows vectors of hundreds of thousands of
  // entries; each copy goes back to the system when freed, so the next
  // command starts from what is in use, not from the last one's holes.
  platform::keep_large_blocks_apart(512 * 1024);

  try {
    load_command_catalog(default_command_catalog_path(running_program_dir()));
  } catch (const std::exception& error) {
    write_diagnostic_line(std::string("agent start-up failed: ") + error.what());
    return 2;
  }

  try {
    write_all(STDOUT_FILENO, handshake_line());
  } catch (const std::exception& error) {
    fatal_transport_failure(std::string("handshake write/flush failed: ") + error.what());
  }

  platform::UniqueFd real_stdout(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!real_stdout || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    fatal_transport_failure(std::string("cannot take over standard output: ") + std::strerror(errno));
  }
  ProtocolWriter writer(std::move(real_stdout), WriterFaults::from_environment());

  std::unique_ptr<AgentServices> services;
  try {
    MigrationLogStream migration_log;
    services = build_application_service(std::nullopt, &migration_log);
  } catch (const std::exception& error) {
    write_diagnostic_line(std::string("agent start-up failed: ") + error.what());
    return 1;
  }

  OrdwynApplicationService& service = services->service();
  serve(STDIN_FILENO, writer,
        [&services, &service](const std::string& command, const RequestJson& params,
                              const ProgressCallback* progress) {
          // Said once, right after the request that found the damage,
          // however that request ends.
          struct ReportDamage {
            AgentServices& services;
            ~ReportDamage() { services.report_database_damage(); }
          } report{*services};
          return dispatch(command, params, service, progress);
        });
  services->dispose();
  return 0;
}
