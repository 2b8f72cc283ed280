// The home folder of the user running this process, from the system's user
// database (not from HOME: callers decide which source comes first).
#ifndef ORDWYN_PLATFORM_USER_HOME_H_
#define ORDWYN_PLATFORM_USER_HOME_H_

#include <optional>
#include <string>

namespace ordwyn::platform {

// The home folder of the process's real user in the passwd database, or
// nullopt when the user has no entry or the entry names no folder.
std::optional<std::string> passwd_home_directory();

}  // namespace ordwyn::platform

#endif  // ORDWYN_PLATFORM_USER_HOME_H_
