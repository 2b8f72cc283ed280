// The facts the shell shares with the agent and the interface, read from
// each side's own source: the command names, which of them change state, and
// the protocol's name and version. The catalogue commands.json is the
// reference; a command added, renamed or re-flagged in one place only fails
// here instead of in a running program.
#include "desktop/src/sidecar/sidecar_command.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/protocol/frames.h"
#include "ordwyn/desktop_api/command_catalog.h"
#include "ordwyn/desktop_api/dispatcher.h"
#include "ordwyn/desktop_api/protocol_frames.h"

namespace ordwyn::desktop {
namespace {

const Path kSourceDir = ORDWYN_SOURCE_DIR;

// (name, changes state), sorted, duplicates kept so that a repeat shows.
using CommandRows = std::vector<std::pair<std::string, bool>>;

CommandRows sorted(CommandRows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> names_of(const CommandRows& rows) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.first);
  return names;
}

// The catalogue: a command changes state when it is not safe to send again.
CommandRows catalogue_rows() {
  CommandCatalog catalog = load_command_catalog(kSourceDir / "ordwyn/desktop_api" / kCommandCatalogFilename);
  CommandRows rows;
  for (const CommandCatalogEntry& entry : catalog.entries) {
    rows.emplace_back(entry.name, entry.retry_safety == RetrySafety::unknown_on_disconnect);
  }
  return sorted(rows);
}

// The interface's commands are the string literals its client passes to
// call(...); the file is read as text.
std::vector<std::string> interface_names() {
  std::ifstream in(kSourceDir / "desktop/ui/src/api/desktopApi.ts");
  EXPECT_TRUE(in) << "desktopApi.ts not found under " << kSourceDir;
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const std::regex literal_call(R"(\bcall(?:<[^>()]*>)?\(\s*"([^"]*)\")");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), literal_call); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1].str());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SharedCommandTable, ShellTableMatchesTheCatalogue) {
  CommandRows shell;
  for (const SidecarCommand& command : kSidecarCommands) {
    shell.emplace_back(std::string(command.name), command.is_mutation);
  }
  EXPECT_EQ(sorted(shell), catalogue_rows());
}

TEST(SharedCommandTable, DispatcherTableMatchesTheCatalogue) {
  std::vector<std::string> dispatcher;
  for (const HandlerEntry& entry : HANDLERS) dispatcher.emplace_back(entry.command);
  std::sort(dispatcher.begin(), dispatcher.end());
  EXPECT_EQ(dispatcher, names_of(catalogue_rows()));
}

TEST(SharedCommandTable, InterfaceClientMatchesTheCatalogue) {
  EXPECT_EQ(interface_names(), names_of(catalogue_rows()));
}

TEST(SharedProtocol, NameAndVersionAgree) {
  EXPECT_EQ(kProtocolName, ordwyn::PROTOCOL_NAME);
  EXPECT_EQ(static_cast<long long>(kProtocolVersion), static_cast<long long>(ordwyn::PROTOCOL_VERSION));
}

}  // namespace
}  // namespace ordwyn::desktop
